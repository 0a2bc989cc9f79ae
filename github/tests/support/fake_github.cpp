/*
 * Runs a loopback HTTP server that imitates GitHub for tests. GraphQL POSTs are routed by the kind
 * of query, and REST GETs serve contributors and blobs from repos registered by owner/name. Every
 * request is recorded, and tests can queue faults per route that delay, hold, stall or replace an
 * answer. All shared state lives in State behind one mutex, which handlers on server threads and
 * the test thread both take. Waiting handlers sleep on one condition variable, so release_held and
 * the destructor can wake them.
 */
#include "fake_github.h"

#include <fmt/core.h>
#include <httplib.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mirel::testing {
namespace {

// Used when the request has no per_page parameter.
constexpr std::uint64_t CONTRIBUTORS_PER_PAGE_DEFAULT = 30;

// Unknown queries fall through to OtherGraphql, the same route given to bodies that are not a
// valid GraphQL payload.
Route graphql_route(std::string_view query) {
  switch (classify_query(query)) {
    case FakeQuery::Releases:
      return Route::Releases;
    case FakeQuery::Stats:
      return Route::Stats;
    case FakeQuery::BuildLag:
      return Route::BuildLag;
    case FakeQuery::History:
      return Route::History;
    case FakeQuery::Activity:
      return Route::Activity;
    case FakeQuery::Unknown:
      break;
  }
  return Route::OtherGraphql;
}

// Lowercases ASCII letters only, so recorded header names share one case however the client
// spelled them.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Builds a 200 answer in GraphQL's error shape: a null repository under data plus a NOT_FOUND
// error naming the slug.
nlohmann::json not_found_answer(const std::string& owner, const std::string& name) {
  return {{"data", {{"repository", nullptr}}},
          {"errors",
           {{{"type", "NOT_FOUND"},
             {"path", {"repository"}},
             {"locations", {{{"line", 3}, {"column", 3}}}},
             {"message", fmt::format("Could not resolve to a Repository with the name '{}/{}'.",
                                     owner, name)}}}}};
}

std::string json_text(const nlohmann::json& value) {
  // Compact output; the replace handler substitutes invalid UTF-8 instead of letting dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Fault Fault::delayed(std::chrono::milliseconds delay) {
  Fault fault;
  fault.delay = delay;
  return fault;
}

Fault Fault::hold() {
  Fault fault;
  fault.held = true;
  return fault;
}

Fault Fault::stalled_body(std::chrono::milliseconds body_delay) {
  Fault fault;
  fault.body_delay = body_delay;
  return fault;
}

// A nonzero status is what makes handle replace the normal answer; the other factories leave
// status at 0 and keep it.
Fault Fault::http(int status, std::string body, HttpHeaders headers) {
  Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  fault.headers = std::move(headers);
  return fault;
}

Fault Fault::graphql_errors(const nlohmann::json& errors, const nlohmann::json& data) {
  return http(200, json_text({{"data", data}, {"errors", errors}}));
}

Fault Fault::graphql_rate_limited() {
  return graphql_errors(
      {{{"type", "RATE_LIMITED"}, {"message", "API rate limit exceeded for user ID 1."}}});
}

// The reset instant is written as whole epoch seconds, with remaining set to 0.
Fault Fault::rate_limited(int status, Time reset) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(reset.time_since_epoch()).count();
  return http(
      status,
      R"({"message":"API rate limit exceeded","documentation_url":"https://docs.github.com"})",
      {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(seconds)}});
}

struct FakeGitHub::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, FakeRepo> repos;  // by "owner/name"
  std::deque<std::pair<Route, Fault>> faults;
  std::vector<RecordedRequest> records;
  std::size_t bytes_sent = 0;
  std::uint64_t releases = 0;  // how often release_held() was called
  // Number of handlers currently blocked in hold(), read by held_count().
  std::size_t holding = 0;

  // Waits until release_held() is called after this point, or the server stops.
  void hold() {
    std::unique_lock lock(mutex);
    // releases works as a generation count: a handler waits for a change after its own snapshot.
    // Earlier releases cannot wake it, and one release wakes every holder.
    const std::uint64_t seen = releases;
    ++holding;
    stopping_cv.wait(lock, [&] { return stopping || releases != seen; });
    --holding;
  }

  // Sleeps unless the server is stopping.
  void wait(std::chrono::milliseconds duration) {
    // A zero or negative delay returns without taking the lock; otherwise stopping cuts the sleep
    // short.
    if (duration.count() <= 0) return;
    std::unique_lock lock(mutex);
    stopping_cv.wait_for(lock, duration, [this] { return stopping; });
  }

  // Takes the oldest queued fault whose route matches or was queued for Any, and removes it so
  // each injection affects one request. Callers must hold mutex.
  std::optional<Fault> take_fault(Route route) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->first == Route::Any || it->first == route) {
        Fault fault = std::move(it->second);
        faults.erase(it);
        return fault;
      }
    }
    return std::nullopt;
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record{request.method, request.target, {}, request.body, Route::Unknown, {}};
    // Skips the per-connection address and port entries so recorded headers hold only what the
    // client sent.
    for (const auto& [name, value] : request.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      record.headers.emplace(lower(name), value);
    }
    int status = 200;
    std::string body;
    HttpHeaders headers;
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      answer(request, record, status, body);
      fault = take_fault(record.route);
      records.push_back(record);
    }
    // Holds and delays run outside the lock, so other requests and test-thread calls continue
    // meanwhile.
    if (fault) {
      if (fault->held) hold();
      wait(fault->delay);
      if (fault->status != 0) {
        status = fault->status;
        body = fault->body;
        headers = fault->headers;
      }
    }
    response.status = status;
    for (const auto& [name, value] : headers) response.set_header(name, value);
    const std::string type =
        body.starts_with('{') || body.starts_with('[') ? "application/json" : "text/html";
    {
      // The byte count is taken as the body is chosen, before any stalled delivery.
      std::lock_guard lock(mutex);
      bytes_sent += body.size();
    }
    if (fault && fault->body_delay.count() > 0) {
      const auto body_delay = fault->body_delay;
      // The body is copied into the provider because the locals are gone when it runs. The
      // provider waits body_delay, then writes the whole body at once.
      response.set_chunked_content_provider(
          type, [this, body, body_delay](size_t, httplib::DataSink& sink) {
            wait(body_delay);
            sink.write(body.data(), body.size());
            sink.done();
            return true;
          });
    } else if (status != 204) {
      response.set_content(body, type);
    }
  }

  // Fills the normal answer and the record's route; called with the lock held.
  void answer(const httplib::Request& request, RecordedRequest& record, int& status,
              std::string& body) {
    if (request.method == "POST" && request.path == "/graphql") {
      serve_graphql(request, record, body);
      return;
    }
    const std::string& path = request.path;
    if (request.method == "GET" && path.starts_with("/repos/")) {
      // The path must end in "/contributors" (13 characters), and substr(7, ...) strips "/repos/".
      // For example, "/repos/octo/demo/contributors" has at = 16, giving slug "octo/demo".
      if (const auto at = path.rfind("/contributors");
          at != std::string::npos && at + 13 == path.size()) {
        record.route = Route::Contributors;
        serve_contributors(request, path.substr(7, at - 7), status, body);
        return;
      }
      // The blob id is everything after "/git/blobs/" (11 characters).
      if (const auto at = path.rfind("/git/blobs/"); at != std::string::npos) {
        record.route = Route::Blob;
        const auto repo = repos.find(path.substr(7, at - 7));
        const auto blob = repo == repos.end()
                              ? std::nullopt
                              : answer_blob(repo->second, std::string_view(path).substr(at + 11));
        if (blob) {
          body = json_text(*blob);
        } else {
          status = 404;
          body = R"({"message":"Not Found","documentation_url":"https://docs.github.com"})";
        }
        return;
      }
    }
    status = 404;
    body = R"({"message":"Not Found"})";
  }

  void serve_graphql(const httplib::Request& request, RecordedRequest& record, std::string& body) {
    // With exceptions off, bad JSON parses to a discarded value that is not an object, so it takes
    // the first branch.
    const auto payload = nlohmann::json::parse(request.body, nullptr, false);
    if (!payload.is_object() || !payload.contains("query") || !payload["query"].is_string()) {
      record.route = Route::OtherGraphql;
      body = json_text({{"errors", {{{"message", "Problems parsing JSON"}}}}});
      return;
    }
    const auto& query = payload["query"].get_ref<const std::string&>();
    record.route = graphql_route(query);
    // Non-object variables become an empty object, because value() on a non-object would throw.
    if (const auto variables = payload.find("variables");
        variables != payload.end() && variables->is_object()) {
      record.variables = *variables;
    } else {
      record.variables = nlohmann::json::object();
    }
    // Unrecognised queries still get status 200, carrying only an errors member.
    if (record.route == Route::OtherGraphql) {
      body = json_text({{"errors", {{{"message", "unrecognised query"}}}}});
      return;
    }
    const std::string owner = record.variables.value("owner", "");
    const std::string name = record.variables.value("name", "");
    const auto repo = repos.find(owner + "/" + name);
    body = json_text(
        repo == repos.end()
            ? not_found_answer(owner, name)
            : nlohmann::json{{"data", answer_graphql(repo->second, query, record.variables)}});
  }

  void serve_contributors(const httplib::Request& request, const std::string& slug, int& status,
                          std::string& body) {
    const auto repo = repos.find(slug);
    if (repo == repos.end()) {
      status = 404;
      body = R"({"message":"Not Found"})";
      return;
    }
    // A repo with no contributors answers 204 with an empty body.
    if (repo->second.contributors.empty()) {
      status = 204;
      return;
    }
    // If from_chars finds no digits or the value is out of range, value keeps the fallback; "-1"
    // fails for an unsigned type. A prefix like "2x" yields 2.
    auto number = [&request](const char* name, std::uint64_t fallback) {
      if (!request.has_param(name)) return fallback;
      const std::string& text = request.get_param_value(name);
      std::uint64_t value = fallback;
      std::from_chars(text.data(), text.data() + text.size(), value);
      return value;
    };
    const auto list = answer_contributors(repo->second, number("page", 1),
                                          number("per_page", CONTRIBUTORS_PER_PAGE_DEFAULT));
    body = json_text(list);
  }
};

// Allows many requests per kept-alive connection, answers every GET and POST path, and binds a
// free loopback port. It throws if binding fails and then serves on its own thread. The
// constructor spins until the server runs, so base_url works as soon as it returns.
FakeGitHub::FakeGitHub() : state_(std::make_unique<State>()) {
  auto& server = state_->server;
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    state_->handle(request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  state_->port = server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("fake GitHub: cannot bind 127.0.0.1");
  state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
  while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set under the lock and then broadcast, so held or delaying handlers return before
// stop() and join wait for them.
FakeGitHub::~FakeGitHub() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_cv.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeGitHub::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

ClientOptions FakeGitHub::client_options() const {
  ClientOptions options;
  options.api_base = base_url();
  return options;
}

// Keyed by owner/name; a repo with the same slug is replaced.
void FakeGitHub::add_repo(FakeRepo repo) {
  std::lock_guard lock(state_->mutex);
  std::string slug = repo.owner + "/" + repo.name;
  state_->repos.insert_or_assign(std::move(slug), std::move(repo));
}

void FakeGitHub::edit_repo(const std::string& slug, const std::function<void(FakeRepo&)>& edit) {
  std::lock_guard lock(state_->mutex);
  // at() throws std::out_of_range for an unregistered slug; edit runs with the lock held.
  edit(state_->repos.at(slug));
}

void FakeGitHub::inject(Route route, Fault fault, int times) {
  std::lock_guard lock(state_->mutex);
  // Queues times copies; times of zero or less queues nothing.
  for (int i = 0; i < times; ++i) state_->faults.emplace_back(route, fault);
}

void FakeGitHub::release_held() {
  {
    std::lock_guard lock(state_->mutex);
    // The bump happens under the lock, and the notify afterwards wakes only handlers whose
    // snapshot is older.
    ++state_->releases;
  }
  state_->stopping_cv.notify_all();
}

// Lets a test wait until a held request has actually arrived before releasing it.
std::size_t FakeGitHub::held_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->holding;
}

std::vector<RecordedRequest> FakeGitHub::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::size_t FakeGitHub::count(Route route) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(
      state_->records.begin(), state_->records.end(),
      [route](const RecordedRequest& r) { return route == Route::Any || r.route == route; }));
}

std::size_t FakeGitHub::bytes_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes_sent;
}

// Only records and the byte count are reset; queued faults and repos stay.
void FakeGitHub::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
  state_->bytes_sent = 0;
}

}  // namespace mirel::testing
