/*
 * Turns non-success HTTP responses into GitHubError values and reads integer headers.
 * check_response passes 2xx responses through and maps 401 and 404 directly. Otherwise it chooses
 * between a rate-limit error, whose reset time comes from Retry-After or X-RateLimit-Reset, and a
 * plain HTTP error carrying a short message taken from the body.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "mirel/github/client.h"
#include "mirel/time.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

constexpr std::size_t HTTP_MESSAGE_CHARS = 200;

bool is_visible_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Only tab and printable ASCII pass, so a header holding control or non-ASCII bytes is treated
    // as absent by its callers.
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// `base` plus `seconds`, or nothing when the sum does not fit the time type.
std::optional<Time> add_seconds(Time base, std::int64_t seconds) {
  // The sum is done in 128 bits so that even extreme header values cannot overflow before the
  // range check.
  const __int128 nanos = static_cast<__int128>(base.time_since_epoch().count()) +
                         static_cast<__int128>(seconds) * 1'000'000'000;
  if (nanos > std::numeric_limits<std::int64_t>::max() ||
      nanos < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return Time(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
}

// RFC 3339 with the offset "+00:00": the machine files' time text with its "Z"
// spelled out.
std::string format_reset_instant(Time t) {
  std::string text = format_time(t);
  text.pop_back();
  return text + "+00:00";
}

std::optional<Time> reset_instant(const HttpResponse& response) {
  // Retry-After, counted from now, takes precedence over X-RateLimit-Reset, which is counted in
  // seconds from the epoch.
  if (const auto after = header_i64(response, "retry-after")) {
    // A sum beyond the representable range has no sound instant: treated as unknown.
    return add_seconds(Time(std::chrono::system_clock::now()), *after);
  }
  if (const auto reset = header_i64(response, "x-ratelimit-reset")) {
    return add_seconds(Time{}, *reset);
  }
  return std::nullopt;
}

// The first `limit` Unicode characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character. For example, "héllo" with limit 2
    // stops at index 3 and returns "hé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::string http_message(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    const auto message = json.find("message");
    if (message != json.end() && message->is_string()) return message->get<std::string>();
  }
  return first_chars(body, HTTP_MESSAGE_CHARS);
}

}  // namespace

std::optional<std::int64_t> header_i64(const HttpResponse& response, std::string_view name) {
  const auto value = response.header(name);
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  std::string_view digits = *value;
  // from_chars takes a "-" but no "+"; allow exactly one sign of either kind.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // "+5" reads as 5 and "-5" as -5, while "+-5", "++5" and " 5" are rejected; the last fails
    // because from_chars accepts no leading space.
    if (digits.starts_with('-')) return std::nullopt;
  }
  std::int64_t number = 0;
  const auto* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

Result<HttpResponse, GitHubError> check_response(HttpResponse response) {
  const std::uint16_t status = response.status();
  if (status >= 200 && status <= 299) return response;
  if (status == 401) return fail(GitHubError::unauthorized());
  // 401 and 404 return before any header is read, so they are never reported as rate limits.
  if (status == 404) return fail(GitHubError::not_found());

  std::optional<std::string> remaining;
  if (const auto value = response.header("x-ratelimit-remaining");
      value && is_visible_header_text(*value)) {
    remaining = std::string(*value);
  }
  const auto reset = reset_instant(response);
  // A body that cannot be read counts as empty.
  const std::string body = utf8_lossy(response.read_body().value_or(std::string()));

  // Only 403 and 429 can be rate limits, and only when the remaining count is exactly "0" or the
  // body mentions "rate limit". For example, a 403 with remaining "12" and any other body becomes
  // an HTTP error.
  if ((status == 403 || status == 429) &&
      (remaining == "0" || body.find("rate limit") != std::string::npos)) {
    return fail(GitHubError::rate_limited(reset ? format_reset_instant(*reset) : "later"));
  }
  return fail(GitHubError::http(status, http_message(body)));
}

}  // namespace mirel
