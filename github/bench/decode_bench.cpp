// Decoding a large repository's answers and reading and writing its raw activity file.
#include <benchmark/benchmark.h>

#include "fake_repo.h"
#include "mirel/github/decode.h"
#include "mirel/github/queries.h"
#include "mirel/github/raw_activity.h"

namespace mirel {
namespace {

using testing::FakeRepo;

// The fixed time the big repository is built around and every decode in these benchmarks is
// measured against.
const Time kNow = parse_time("2024-05-01T12:00:00Z").value();

const FakeRepo& big_repo() {
  // A function-local static, so the big repository is built once, on first use, and shared by
  // every benchmark, keeping its construction out of the timed loops.
  static const FakeRepo repo = testing::make_big_repo(kNow);
  return repo;
}

// The record a full fetch of the big repository leaves behind.
RawActivity big_record() {
  const FakeRepo& repo = big_repo();
  RawActivity raw;
  // A week back, 24 × 7 hours, the same span as the 604,800 seconds of the activity horizon.
  raw.covers_from = kNow - std::chrono::hours(24 * 7);
  raw.fetched_at = kNow;
  raw.full_at = kNow;
  for (const auto& commit : repo.commits) {
    // Each commit's identity is its login when it has one, else its email.
    raw.commits[commit.oid] = {commit.committed_at, commit.login.value_or(commit.email)};
  }
  for (const auto& pull : repo.pulls) {
    raw.prs_opened[pull.number] = pull.created_at;
    // Only merged pull requests get an entry in prs_merged.
    if (pull.merged_at) {
      raw.prs_merged[pull.number] = *pull.merged_at;
    }
  }
  for (const auto& issue : repo.issues) {
    raw.issues_opened[issue.number] = issue.created_at;
  }
  return raw;
}

std::vector<Release> big_releases() {
  std::vector<Release> releases;
  nlohmann::json after = nullptr;
  // Pages through the releases: the first request has a null "after", each later one the previous
  // page's endCursor, until hasNextPage is false.
  for (;;) {
    const auto data = testing::answer_releases(big_repo(), {{"after", after}});
    const auto& connection = data["repository"]["releases"];
    auto page = decode_releases(connection);
    releases.insert(releases.end(), page.begin(), page.end());
    if (!connection["pageInfo"]["hasNextPage"].get<bool>()) {
      return releases;
    }
    after = connection["pageInfo"]["endCursor"];
  }
}

void BM_DecodeRepoStats(benchmark::State& state) {
  const auto releases = big_releases();
  const auto summary = release_stats(releases);
  // The answer is dumped and parsed again, so decoding meets a value built by the JSON parser, as
  // an answer body read from text would give.
  const auto data = nlohmann::json::parse(
      testing::answer_stats(big_repo(), build_stats_query(kNow, summary.latest_build_at), {})
          .dump());
  const RawActivity raw = big_record();
  const auto commits = commit_entries(raw);
  const auto dates = activity_dates(raw);
  std::vector<std::string> contributors;
  for (const auto& c : big_repo().contributors) {
    // A contributor's identity is its login, else its email, else an empty string.
    contributors.push_back(c.value("login", c.value("email", std::string())));
  }
  // All setup above stays outside the timed loop; only decode_repo_stats is measured.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        decode_repo_stats(data, releases, std::nullopt, contributors, commits, dates, kNow));
  }
  state.counters["commits"] = static_cast<double>(commits.size());
}
BENCHMARK(BM_DecodeRepoStats)->Unit(benchmark::kMillisecond);

void BM_DecodeHistoryPage(benchmark::State& state) {
  const auto data = nlohmann::json::parse(
      testing::answer_history(big_repo(), {{"since", "2024-04-24T12:00:00Z"}, {"after", nullptr}})
          .dump());
  const auto& history = data["repository"]["defaultBranchRef"]["target"]["history"];
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_commits(history));
  }
}
BENCHMARK(BM_DecodeHistoryPage)->Unit(benchmark::kMicrosecond);

void BM_WriteRawActivity(benchmark::State& state) {
  const RawActivity raw = big_record();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = raw_activity_to_json(raw);
    // Only the last iteration's size is kept for the counter.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteRawActivity)->Unit(benchmark::kMillisecond);

void BM_ParseRawActivity(benchmark::State& state) {
  const std::string text = raw_activity_to_json(big_record());
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_raw_activity(text));
  }
  // Iterations times the text's size gives the parse throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRawActivity)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirel
