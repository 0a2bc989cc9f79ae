// Serialising and reading back a large snapshot: 50 repositories with full
// statistics, 20 urgent issues and a 10 KB icon each.
#include <benchmark/benchmark.h>

#include <string>

#include "mirel/snapshot.h"

namespace {

using mirel::Time;

// Builds a Time from whole seconds and a nanosecond part, summed as one nanosecond count:
// at(1714564000, 250'000'000) lies a quarter second after at(1714564000, 0).
Time at(std::int64_t seconds, std::int64_t nanos) {
  return Time{std::chrono::nanoseconds{seconds * 1'000'000'000LL + nanos}};
}

// Each of the 50 entries has every optional member filled, so the writers and the reader go
// through every field of the records.
mirel::Snapshot large_snapshot() {
  mirel::Snapshot s;
  for (int r = 0; r < 50; ++r) {
    mirel::RepoStats stats;
    stats.open_prs = 12;
    stats.open_issues = 340;
    stats.last_commit_at = at(1714564800 + r, 0);
    stats.last_issue_at = at(1714564000 + r, 250'000'000);
    stats.oldest_open_pr_at = at(1600000000 + r, 123'456'000);
    stats.newest_pr_at = at(1714500000 + r, 123'456'789);
    auto add = [&](std::string_view id, std::uint64_t n) {
      // Each activity figure comes from one number `n`; for 42 the five counts are 42, 21, 14, 10
      // and 9.
      stats.recent[std::string(id)] = mirel::Activity{n, n / 2, n / 3, n / 4, n / 5 + 1};
    };
    for (const auto& window : mirel::WINDOWS) {
      // The activity key grows with the window's length: 10m gives 1, 7d gives 1008.
      add(window.id, window.minutes / 10);
    }
    add(mirel::ALL_TIME, 25'000);
    add(mirel::SINCE_RELEASE, 42);
    stats.latest_build = "v2.3." + std::to_string(r);
    stats.latest_build_at = at(1714000000 + r, 0);
    stats.latest_build_sha = std::string(40, 'a');
    stats.since_build = mirel::BuildLag{42, mirel::BuildLagBasis::Exact, std::string(40, 'b')};
    stats.latest_build_downloads = 12'345;
    stats.downloads_total = 9'876'543;
    stats.urgency = 123.456789;
    stats.critical_issues = 2;
    for (int i = 0; i < 20; ++i) {
      mirel::UrgentIssue issue;
      issue.number = static_cast<std::uint64_t>(1000 + i);
      issue.title = "Crash when opening a \"large\" file on start-up #" + std::to_string(i);
      issue.url = "https://github.com/owner/repo" + std::to_string(r) + "/issues/" +
                  std::to_string(1000 + i);
      issue.created_at = at(1710000000 + i, 0);
      issue.updated_at = at(1714000000 + i, 500'000'000);
      issue.comments = 17;
      issue.reactions = 5;
      issue.labels = {"bug", "crash", "priority: high"};
      issue.score = 55.0 + i * 0.37;
      // Only the first two issues are critical, in line with `critical_issues = 2` above.
      issue.critical = i < 2;
      issue.reasons = {"crash", "many comments", "regression since v2.3"};
      stats.urgent.push_back(issue);
    }
    stats.icon_oid = std::string(40, 'c');

    mirel::RepoEntry entry;
    entry.repo = "owner/repo" + std::to_string(r);
    entry.stats = stats;
    entry.fetched_at = at(1714564800, 0);
    entry.last_attempt_at = at(1714564800, 0);
    // The 10 KB icon text makes up most of each entry's size.
    entry.icon = "data:image/png;base64," + std::string(10 * 1024, 'Q');
    entry.icon_oid = stats.icon_oid;
    s.repos.push_back(entry);
  }
  s.last_full_refresh_at = at(1714564800, 0);
  s.next_refresh_at = at(1714565100, 0);
  s.poll_secs = 300;
  s.stale_after_secs = 1800;
  s.rate_limit_remaining = 4321;
  return s;
}

// The snapshot is built once, outside the timed loop, so each iteration times only `write`. Every
// iteration writes the same text, so the last iteration's size stands for all of them.
void measure_writer(benchmark::State& state, std::string (*write)(const mirel::Snapshot&)) {
  const mirel::Snapshot s = large_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Throughput is the output size times the iteration count.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SnapshotToJson(benchmark::State& state) { measure_writer(state, mirel::snapshot_to_json); }
BENCHMARK(BM_SnapshotToJson)->Unit(benchmark::kMicrosecond);

void BM_SnapshotToJsonPretty(benchmark::State& state) {
  measure_writer(state, mirel::snapshot_to_json_pretty);
}
BENCHMARK(BM_SnapshotToJsonPretty)->Unit(benchmark::kMicrosecond);

void BM_ReadSnapshot(benchmark::State& state) {
  // The input is the compact writer's own output, so this times reading back what snapshot_to_json
  // writes.
  const std::string text = mirel::snapshot_to_json(large_snapshot());
  for (auto _ : state) {
    auto snapshot = mirel::read_snapshot(text);
    // The first failed read stops the benchmark and reports the reader's error text.
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(snapshot);
  }
  // Throughput here is counted in bytes of input text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
