#pragma once
// The error kinds of the GitHub client and their display texts.
#include <cstdint>
#include <string>

namespace mirel {

enum class GitHubErrorKind : std::uint8_t {
  NoToken,
  Unauthorized,
  RateLimited,
  NotFound,
  Http,
  Network,
  Other,
};

/// One failure of the GitHub client. `detail` holds the carried text: the reset time
/// of RateLimited, the message of Http, the HTTP client's text of Network, the text of
/// Other; it is empty for the other kinds.
struct GitHubError {
  GitHubErrorKind kind = GitHubErrorKind::Other;
  std::uint16_t status = 0;  // Http only
  std::string detail;

  static GitHubError no_token() { return {GitHubErrorKind::NoToken, 0, {}}; }
  static GitHubError unauthorized() { return {GitHubErrorKind::Unauthorized, 0, {}}; }
  static GitHubError rate_limited(std::string until) {
    return {GitHubErrorKind::RateLimited, 0, std::move(until)};
  }
  static GitHubError not_found() { return {GitHubErrorKind::NotFound, 0, {}}; }
  static GitHubError http(std::uint16_t status, std::string message) {
    return {GitHubErrorKind::Http, status, std::move(message)};
  }
  static GitHubError network(std::string text) {
    return {GitHubErrorKind::Network, 0, std::move(text)};
  }
  static GitHubError other(std::string text) {
    return {GitHubErrorKind::Other, 0, std::move(text)};
  }

  bool operator==(const GitHubError&) const = default;
};

/// The display text shown to the user, e.g. "rate limited by GitHub until later".
[[nodiscard]] std::string github_error_text(const GitHubError& error);

}  // namespace mirel
