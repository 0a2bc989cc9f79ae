// Figures for one repository fetch against the fake GitHub server: requests, bytes,
// wall time, the fetching thread's CPU time and the CPU time of parsing and decoding
// the answers alone, for a busy and a quiet repository, cold and warm.
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "fake_github.h"
#include "mirel/github/decode.h"
#include "mirel/github/fetch.h"

namespace {

using namespace mirel;
using testing::FakeGitHub;
using testing::FakeRepo;
using testing::Route;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Parses and decodes again, offline, the answers the fetch received, so that their
// cost can be told apart from the transport's.
double replay_decode_cpu_ms(const FakeRepo& repo,
                            const std::vector<testing::RecordedRequest>& requests, Time since) {
  std::vector<std::pair<Route, std::string>> answers;
  for (const auto& request : requests) {
    if (request.route == Route::Contributors) {
      answers.emplace_back(request.route, testing::answer_contributors(repo, 1, 100).dump());
      continue;
    }
    if (request.route == Route::Blob || request.route == Route::Unknown) continue;
    const auto body = nlohmann::json::parse(request.body);
    answers.emplace_back(
        request.route,
        nlohmann::json{{"data", testing::answer_graphql(repo, body["query"].get<std::string>(),
                                                        request.variables)}}
            .dump());
  }
  const double start = thread_cpu_ms();
  std::size_t sink = 0;
  for (const auto& [route, text] : answers) {
    const auto answer = nlohmann::json::parse(text);
    if (route == Route::Contributors) {
      sink += answer.size();
      continue;
    }
    const auto& repository = answer["data"]["repository"];
    switch (route) {
      case Route::Releases:
        sink += decode_releases(repository["releases"]).size();
        break;
      case Route::History:
        sink += decode_commits(repository["defaultBranchRef"]["target"]["history"]).size();
        break;
      case Route::Activity:
        for (const char* alias : {"opened", "merged", "issues"}) {
          if (repository.contains(alias)) {
            sink += decode_activity_page(repository[alias], "createdAt", "createdAt", since)
                        .items.size();
          }
        }
        break;
      case Route::Stats:
        sink += decode_open_issues(repository["recentOpen"]).size();
        break;
      case Route::BuildLag:
        sink += decode_build_lag(answer["data"], std::string("x")).has_value();
        break;
      default:
        sink += answer.size();
        break;
    }
  }
  const double spent = thread_cpu_ms() - start;
  if (sink == static_cast<std::size_t>(-1)) std::puts("");
  return spent;
}

struct Figures {
  std::size_t graphql = 0;
  std::size_t rest = 0;
  std::size_t bytes = 0;
  double wall_ms = 0;
  double cpu_ms = 0;
  double decode_ms = 0;
};

Figures measure(FakeGitHub& server, const GitHubClient& client, const std::string& slug, Time now,
                RawActivity& raw) {
  server.clear_requests();
  const FakeRepo* repo = nullptr;
  FakeRepo copy;
  server.edit_repo(slug, [&](FakeRepo& r) { copy = r; });
  repo = &copy;
  const Time since = raw.fetched_at ? *raw.fetched_at - std::chrono::minutes(10)
                                    : now - std::chrono::hours(24 * 7);
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_ms();
  const auto fetched = fetch_repo(client, slug, now, raw);
  Figures f;
  f.cpu_ms = thread_cpu_ms() - cpu_start;
  f.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start)
          .count();
  if (!fetched) {
    fmt::print(stderr, "fetch failed: {}\n", github_error_text(fetched.error()));
    std::exit(2);
  }
  const auto requests = server.requests();
  f.rest = server.count(Route::Contributors) + server.count(Route::Blob);
  f.graphql = requests.size() - f.rest;
  f.bytes = server.bytes_sent();
  f.decode_ms = replay_decode_cpu_ms(*repo, requests, since);
  return f;
}

void print(const char* label, const Figures& f) {
  fmt::print("{:<22} {:>7} {:>5} {:>11} {:>10.1f} {:>10.1f} {:>11.1f}\n", label, f.graphql, f.rest,
             f.bytes, f.wall_ms, f.cpu_ms, f.decode_ms);
}

}  // namespace

int main() {
  const Time now = Time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  FakeGitHub server;

  FakeRepo big =
      testing::make_big_repo(now, {});  // 300 releases, 5,000 commits, 2,000 PRs and issues
  big.owner = "octo";
  big.name = "busy";
  server.add_repo(big);

  testing::BigRepoShape quiet_shape;
  quiet_shape.releases = 50;
  quiet_shape.commits = 40;
  quiet_shape.pulls = 30;
  quiet_shape.issues = 30;
  quiet_shape.contributors = 60;
  quiet_shape.recent_secs = 30 * 24 * 3600;  // a month of history, nothing in the last hour
  FakeRepo quiet = testing::make_big_repo(now - std::chrono::hours(2), quiet_shape);
  quiet.owner = "octo";
  quiet.name = "quiet";
  server.add_repo(quiet);

  fmt::print("{:<22} {:>7} {:>5} {:>11} {:>10} {:>10} {:>11}\n", "fetch", "graphql", "rest",
             "body bytes", "wall ms", "cpu ms", "decode ms");
  bool quiet_ok = true;
  for (const bool paced : {false, true}) {
    ClientOptions options = server.client_options();
    options.pace_graphql = paced;
    const auto client = GitHubClient::create("bench-token", options).value();
    fmt::print("-- GraphQL pause {}\n", paced ? "on (as shipped)" : "off");
    for (const auto& [slug, label] :
         {std::pair{"octo/busy", "busy"}, std::pair{"octo/quiet", "quiet"}}) {
      RawActivity raw;
      print((std::string(label) + " cold").c_str(), measure(server, client, slug, now, raw));
      const auto warm = measure(server, client, slug, now + std::chrono::minutes(1), raw);
      print((std::string(label) + " warm").c_str(), warm);
      if (std::string(label) == "quiet" && (warm.graphql > 5 || warm.rest > 1)) quiet_ok = false;
    }
  }
  fmt::print("quiet warm fetch within 5 GraphQL + 1 REST requests: {}\n", quiet_ok ? "yes" : "NO");
  return quiet_ok ? 0 : 1;
}
