#pragma once
// The GitHub client: the token with the HTTP client that carries it, the request
// headers, the translation of answers into GitHubError and the paced GraphQL call.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirel/github/errors.h"
#include "mirel/result.h"

namespace mirel {

/// The GitHub API endpoint every request address starts with.
inline constexpr std::string_view API_BASE = "https://api.github.com";
inline constexpr std::string_view USER_AGENT = "mirel-status";
/// Bounds the wait for a response head, and afresh each reading of its body.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{30'000};

/// API_BASE; in test builds MIREL_API_BASE from the environment when it is set.
[[nodiscard]] std::string default_api_base();

using HttpHeader = std::pair<std::string, std::string>;
using HttpHeaders = std::vector<HttpHeader>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
};

/// A received response: status and headers, and a body that is read on demand.
class HttpResponse {
 public:
  /// A response whose body is already at hand.
  HttpResponse(std::uint16_t status, HttpHeaders headers, std::string body);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  [[nodiscard]] std::uint16_t status() const { return status_; }
  [[nodiscard]] const HttpHeaders& headers() const { return headers_; }
  /// The first header of that name (compared without regard to ASCII case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  /// Reads the whole body; fails with Network when the read fails or times out.
  [[nodiscard]] Result<std::string, GitHubError> read_body();

 private:
  friend class GitHubClient;
  struct Transfer;
  HttpResponse(std::uint16_t status, HttpHeaders headers, std::unique_ptr<Transfer> transfer);

  std::uint16_t status_ = 0;
  HttpHeaders headers_;
  std::string body_;
  std::unique_ptr<Transfer> transfer_;  // set while the body is still on the wire
};

struct ClientOptions {
  std::string api_base = default_api_base();
  std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
  /// Only benchmarks turn this off: without it GraphQL requests are not paced.
  bool pace_graphql = true;
};

/// The token and the HTTP client that carries it. Used by one thread at a time; every
/// response must be dropped before its client.
class GitHubClient {
 public:
  /// Builds the HTTP client; fails with Network when it cannot be built.
  [[nodiscard]] static Result<GitHubClient, GitHubError> create(std::string token,
                                                                ClientOptions options = {});
  GitHubClient(GitHubClient&&) noexcept;
  GitHubClient& operator=(GitHubClient&&) noexcept;
  ~GitHubClient();

  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const ClientOptions& options() const { return options_; }
  /// The API base followed by `path` (which starts with "/").
  [[nodiscard]] std::string url(std::string_view path) const;

  /// Sends the request and waits for the response head; fails with Network.
  [[nodiscard]] Result<HttpResponse, GitHubError> send(const HttpRequest& request) const;

 private:
  struct Impl;
  GitHubClient(std::string token, ClientOptions options, std::unique_ptr<Impl> impl);

  std::string token_;
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

/// user-agent, accept and (when the token's bytes allow it) authorization.
[[nodiscard]] HttpHeaders github_headers(const GitHubClient& client);

/// Gives back a success response unchanged; turns any other into its GitHubError.
[[nodiscard]] Result<HttpResponse, GitHubError> check_response(HttpResponse response);

/// The header as a whole decimal number with an optional sign, if it is one.
[[nodiscard]] std::optional<std::int64_t> header_i64(const HttpResponse& response,
                                                     std::string_view name);

/// Sends one GraphQL request, pauses the caller as long as it took until its head
/// arrived, and returns the answer's "data" member.
[[nodiscard]] Result<nlohmann::json, GitHubError> graphql(const GitHubClient& client,
                                                          std::string_view query,
                                                          const nlohmann::json& variables);

/// A successful GraphQL answer's "data" (null when it has none), or the error its
/// "errors" stand for; Network when the body is not JSON.
[[nodiscard]] Result<nlohmann::json, GitHubError> read_graphql_answer(std::string_view body);

/// The "data" of an answer to a query about one repository, given back unchanged when
/// it holds a "repository" object; Other when it does not, so that a success status
/// with nothing usable never reads as a repository without any activity.
[[nodiscard]] Result<nlohmann::json, GitHubError> require_repository(nlohmann::json data);

}  // namespace mirel
