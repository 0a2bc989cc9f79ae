// The REST calls of the client: contributor pages and icon blobs.
#include <nlohmann/json.hpp>

#include "json_read.h"
#include "mirel/github/fetch.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

namespace jr = json_read;

constexpr std::string_view ICON_PREFIX = "data:image/png;base64,";

// Keeps a path segment from being read as a query, a fragment or an escape; every
// character of a valid owner/name passes unchanged.
std::string path_escaped(std::string_view text) {
  // Every other byte is written as %XX, for example a space as %20, "?" as %3F and "%" as %25. "/"
  // stays, so owner/name keeps its separator, and each byte of a multibyte character is escaped
  // separately.
  static constexpr std::string_view allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (allowed.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

// GET with the GitHub headers, checked, body read and parsed.
Result<nlohmann::json, GitHubError> get_json(const GitHubClient& client, const std::string& path,
                                             bool* no_content = nullptr) {
  auto sent = client.send({"GET", client.url(path), github_headers(client), {}});
  if (!sent) return fail(std::move(sent.error()));
  auto checked = check_response(std::move(*sent));
  if (!checked) return fail(std::move(checked.error()));
  // A 204 is reported through no_content only when the caller passes the pointer; the null value
  // returned then means an empty page, not a parsed body.
  if (no_content != nullptr && checked->status() == 204) {
    *no_content = true;
    return nlohmann::json();
  }
  auto body = checked->read_body();
  if (!body) return fail(std::move(body.error()));
  auto json = nlohmann::json::parse(*body, nullptr, false);
  if (json.is_discarded()) {
    return fail(GitHubError::network("could not decode the response body as JSON"));
  }
  return json;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte alone, and substr clamps it at the end of text.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = text.substr(i, length);
    // Parsed JSON strings are valid UTF-8, so the sequence decodes cleanly.
    char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < character.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    }
    if (!is_white_space(c)) out += character;
    i += length;
  }
  return out;
}

}  // namespace

std::optional<std::string> contributor_identity(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  if (const auto login = element.find("login"); login != element.end() && login->is_string()) {
    return login->get<std::string>();
  }
  if (const auto email = element.find("email"); email != element.end() && email->is_string()) {
    return lowercase_text(email->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::vector<std::string> decode_contributors(const nlohmann::json& page) {
  std::vector<std::string> identities;
  if (!page.is_array()) return identities;
  for (const auto& element : page) {
    // Elements with neither member are dropped without an error.
    if (auto identity = contributor_identity(element)) identities.push_back(std::move(*identity));
  }
  return identities;
}

std::string decode_icon_blob(const nlohmann::json& blob) {
  // A missing or non-string content yields just the prefix. White space in the content is stripped
  // so the data URL holds one unbroken base64 string.
  const auto content = jr::text_or_empty(jr::at(blob, {"content"}));
  return std::string(ICON_PREFIX) + without_white_space(content);
}

Result<std::vector<std::string>, GitHubError> fetch_contributors(const GitHubClient& client,
                                                                 std::string_view repo) {
  std::vector<std::string> identities;
  const std::string base = "/repos/" + path_escaped(repo) +
                           "/contributors?per_page=" + std::to_string(CONTRIBUTORS_PER_PAGE) +
                           "&anon=1&page=";
  // Pages are requested from 1 up to CONTRIBUTORS_MAX_PAGES. A 204 or a non-array answer ends the
  // listing with what has been gathered so far.
  for (int page = 1; page <= CONTRIBUTORS_MAX_PAGES; ++page) {
    bool no_content = false;
    const auto answer = get_json(client, base + std::to_string(page), &no_content);
    // An error on any page discards the identities collected from earlier pages.
    if (!answer) return fail(answer.error());
    if (no_content || !answer->is_array()) break;
    auto page_identities = decode_contributors(*answer);
    const std::size_t found = page_identities.size();
    identities.insert(identities.end(), std::make_move_iterator(page_identities.begin()),
                      std::make_move_iterator(page_identities.end()));
    // A short page is the last one; elements without an identity make it short.
    if (found < CONTRIBUTORS_PER_PAGE) break;
  }
  return identities;
}

Result<std::string, GitHubError> fetch_icon(const GitHubClient& client, std::string_view repo,
                                            std::string_view oid) {
  // Both the repository and the blob id are escaped as path segments.
  const auto answer =
      get_json(client, "/repos/" + path_escaped(repo) + "/git/blobs/" + path_escaped(oid));
  if (!answer) return fail(answer.error());
  return decode_icon_blob(*answer);
}

}  // namespace mirel
