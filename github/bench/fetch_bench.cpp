// One repository fetch against the fake GitHub server, for a busy and a quiet
// repository, cold (empty raw record) and warm (a minute after a first fetch).
// Counters: GraphQL and REST requests, answer body bytes, and the CPU time of parsing
// and decoding those answers alone (replayed offline). Wall time is the real time;
// the CPU time column is the fetching thread's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "fake_github.h"
#include "mirel/github/decode.h"
#include "mirel/github/fetch.h"

namespace mirel {
namespace {

using testing::FakeGitHub;
using testing::FakeRepo;
using testing::RecordedRequest;
using testing::Route;

const Time kFetchNow =
    Time(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)) + std::chrono::hours(12);

// Serves "octo/busy" (300 releases, 5,000 commits in the last week, 2,000 pull
// requests and 2,000 issues over two weeks) and "octo/quiet" (50 releases, a month of
// light history, nothing in the last two hours).
FakeGitHub& server() {
  static FakeGitHub instance;
  static const bool filled = [] {
    FakeRepo busy = testing::make_big_repo(kFetchNow);
    busy.owner = "octo";
    busy.name = "busy";
    instance.add_repo(std::move(busy));

    FakeRepo quiet =
        testing::make_big_repo(kFetchNow - std::chrono::hours(2), testing::QUIET_REPO_SHAPE);
    quiet.owner = "octo";
    quiet.name = "quiet";
    instance.add_repo(std::move(quiet));
    return true;
  }();
  (void)filled;
  return instance;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Builds the answers of the recorded requests again and times parsing and decoding
// them, apart from the transport.
double replay_decode_cpu_ms(const FakeRepo& repo, const std::vector<RecordedRequest>& requests,
                            Time since) {
  std::vector<std::pair<Route, std::string>> answers;
  for (const auto& request : requests) {
    if (request.route == Route::Contributors) {
      answers.emplace_back(request.route, testing::answer_contributors(repo, 1, 100).dump());
    } else if (request.route != Route::Blob && request.route != Route::Unknown) {
      const auto query = nlohmann::json::parse(request.body)["query"].get<std::string>();
      answers.emplace_back(
          request.route,
          nlohmann::json{{"data", testing::answer_graphql(repo, query, request.variables)}}.dump());
    }
  }
  const double start = thread_cpu_ms();
  for (const auto& [route, text] : answers) {
    const auto answer = nlohmann::json::parse(text);
    if (route == Route::Contributors) {
      for (const auto& element : answer) benchmark::DoNotOptimize(contributor_identity(element));
      continue;
    }
    const auto& repository = answer["data"]["repository"];
    switch (route) {
      case Route::Releases:
        benchmark::DoNotOptimize(decode_releases(repository["releases"]));
        break;
      case Route::History:
        benchmark::DoNotOptimize(
            decode_commits(repository["defaultBranchRef"]["target"]["history"]));
        break;
      case Route::Activity:
        for (const char* alias : {"opened", "merged", "issues"}) {
          if (repository.contains(alias)) {
            benchmark::DoNotOptimize(
                decode_activity_page(repository[alias], "createdAt", "createdAt", since));
          }
        }
        break;
      case Route::Stats:
        benchmark::DoNotOptimize(decode_open_issues(repository["recentOpen"]));
        benchmark::DoNotOptimize(decode_open_issues(repository["hotOpen"]));
        break;
      case Route::BuildLag:
        benchmark::DoNotOptimize(decode_build_lag(answer["data"], std::string("x")));
        break;
      default:
        break;
    }
  }
  return thread_cpu_ms() - start;
}

void fetch_or_fail(benchmark::State& state, const GitHubClient& client, const std::string& slug,
                   Time now, RawActivity& raw) {
  const auto fetched = fetch_repo(client, slug, now, raw);
  if (!fetched) state.SkipWithError(github_error_text(fetched.error()).c_str());
}

// Arguments: 0 busy / 1 quiet, 0 cold / 1 warm, 0 pause off / 1 pause on.
void BM_FetchRepo(benchmark::State& state) {
  const std::string slug = state.range(0) == 0 ? "octo/busy" : "octo/quiet";
  const bool warm = state.range(1) == 1;
  FakeGitHub& fake = server();
  ClientOptions options = fake.client_options();
  options.pace_graphql = state.range(2) == 1;
  const auto client = GitHubClient::create("bench-token", options).value();
  FakeRepo repo;
  fake.edit_repo(slug, [&repo](FakeRepo& r) { repo = r; });

  std::vector<RecordedRequest> requests;
  std::size_t bytes = 0;
  Time since = kFetchNow - std::chrono::hours(24 * 7);
  for (auto _ : state) {
    state.PauseTiming();
    RawActivity raw;
    Time now = kFetchNow;
    if (warm) {
      fetch_or_fail(state, client, slug, now, raw);
      now += std::chrono::minutes(1);
      since = *raw.fetched_at - std::chrono::minutes(10);
    }
    fake.clear_requests();
    state.ResumeTiming();
    fetch_or_fail(state, client, slug, now, raw);
    state.PauseTiming();
    requests = fake.requests();
    bytes = fake.bytes_sent();
    state.ResumeTiming();
  }
  const auto rest = static_cast<double>(
      std::count_if(requests.begin(), requests.end(), [](const RecordedRequest& r) {
        return r.route == Route::Contributors || r.route == Route::Blob;
      }));
  const double graphql = static_cast<double>(requests.size()) - rest;
  state.counters["graphql"] = graphql;
  state.counters["rest"] = rest;
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["decode_cpu_ms"] = replay_decode_cpu_ms(repo, requests, since);
  if (slug == "octo/quiet" && warm && (graphql > 5 || rest > 1)) {
    state.SkipWithError("a quiet warm fetch must cost at most 5 GraphQL and 1 REST request");
  }
}

BENCHMARK(BM_FetchRepo)
    ->ArgNames({"quiet", "warm", "paced"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
}  // namespace mirel
