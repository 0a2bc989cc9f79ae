#pragma once
// A fake GitHub API on 127.0.0.1 for tests and benchmarks: GraphQL, REST contributors
// and blobs answered from FakeRepo models, injectable faults, and a record of every
// request it received.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake_repo.h"
#include "mirel/github/client.h"
#include "mirel/time.h"

namespace mirel::testing {

/// The kinds of request the server tells apart.
enum class Route {
  Any,
  Releases,
  Stats,
  BuildLag,
  History,
  Activity,
  OtherGraphql,
  Contributors,
  Blob,
  Unknown
};

/// A misbehaviour for the next request(s) of a route. With `status` 0 the normal
/// answer follows the delays.
struct Fault {
  std::chrono::milliseconds delay{0};       // before the response head
  std::chrono::milliseconds body_delay{0};  // between the head and the body
  int status = 0;
  HttpHeaders headers;
  std::string body;
  /// The response head waits until release_held() (or the server stops).
  bool held = false;

  static Fault delayed(std::chrono::milliseconds delay);
  /// Holds the request until the test lets it go: a round caught halfway for as long as
  /// the test needs to look at it.
  static Fault hold();
  static Fault stalled_body(std::chrono::milliseconds body_delay);
  static Fault http(int status, std::string body, HttpHeaders headers = {});
  /// A 200 answer carrying GraphQL errors (and `data`, null by default).
  static Fault graphql_errors(const nlohmann::json& errors, const nlohmann::json& data = nullptr);
  /// GitHub's answer when the GraphQL budget is spent.
  static Fault graphql_rate_limited();
  /// A 403 or 429 with "x-ratelimit-remaining: 0" and the reset instant's header.
  static Fault rate_limited(int status, Time reset);
};

struct RecordedRequest {
  std::string method;
  std::string target;                          // path with its query string
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  Route route = Route::Unknown;
  nlohmann::json variables;  // GraphQL requests only
};

class FakeGitHub {
 public:
  /// Starts listening on an ephemeral port of 127.0.0.1 on its own thread.
  FakeGitHub();
  /// Stops the server, cutting short any delay in progress.
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  /// "http://127.0.0.1:<port>", the API base for clients of this server.
  [[nodiscard]] std::string base_url() const;
  /// Client options aimed at this server.
  [[nodiscard]] ClientOptions client_options() const;

  /// Serves `repo` as "owner/name" (replacing one of that name). Unknown repositories
  /// get GitHub's NOT_FOUND GraphQL error and REST 404; no contributors give 204.
  void add_repo(FakeRepo repo);
  /// Changes a served repository between requests (e.g. new commits for a warm fetch).
  void edit_repo(const std::string& slug, const std::function<void(FakeRepo&)>& edit);

  /// The next `times` requests of `route` meet `fault`. Faults queue in order.
  void inject(Route route, Fault fault, int times = 1);
  /// Lets every request held so far go on.
  void release_held();
  /// How many requests are being held now.
  [[nodiscard]] std::size_t held_count() const;

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t count(Route route) const;
  [[nodiscard]] std::size_t bytes_sent() const;
  void clear_requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirel::testing
