// How large snapshot.json grows with the repository count, and what reading it costs.
// mirel_fetch fetches one busy repository from the fake GitHub server (releases, commits,
// pull requests, 60 open issues of which 20 are kept as urgent; no icon); its entry is
// repeated under distinct names and written compact by `save_snapshot`, as the tray
// program saves its cache, at several counts up to the most the bound allows. Each file is
// then read as the tray program reads it at start (the whole text, the UTF-8 check, the
// strict reader) by a process of its own, which reports its added peak and resident memory.
// Usage: mirel_fetch_snapshot_size_bench [mirel_fetch binary]
// (default: this build's). Figures go to standard output.
#include <malloc.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_github.h"
#include "fake_repo.h"
#include "mirel/snapshot.h"
#include "mirel/store.h"
#include "mirel/testing/file.h"
#include "mirel/testing/spawn.h"
#include "mirel/testing/temp_dir.h"
#include "mirel/unicode.h"

extern char** environ;

namespace mirel::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double MiB = 1024.0 * 1024.0;

// Issue titles as projects get them: a few words to a long sentence.
constexpr std::array<std::string_view, 12> kTitles{
    "Crash when opening a project with a very long path on Windows",
    "Memory usage keeps growing while the sync view is open",
    "Add an option to hide archived repositories from the list",
    "Export to CSV drops the last row",
    "Documentation: the configuration example uses an outdated key",
    "Regression: dark theme colours are wrong after the last update",
    "Login loop with SSO enabled on self-hosted instances",
    "Slow start-up with more than a thousand items",
    "Tooltip text overflows its box on high-DPI screens",
    "Proxy settings are ignored for the update check",
    "Feature request: keyboard shortcut to refresh",
    "Build fails with the newest compiler because of a missing include",
};

constexpr std::array<std::string_view, 4> kAssociations{"NONE", "CONTRIBUTOR", "MEMBER",
                                                        "FIRST_TIME_CONTRIBUTOR"};

// `prefix` and `number`; appended, since `"x" + std::string` meets a false -Wrestrict in
// g++ 12.
std::string numbered(std::string prefix, std::uint64_t number) {
  return prefix.append(std::to_string(number));
}

// A busy project: releases with assets, a week of commits, pull requests every few hours,
// 60 open issues with labels, comments and reactions.
testing::FakeRepo busy_repo(Time now) {
  testing::FakeRepo repo;
  repo.owner = "vostrelan";
  repo.name = "ambrelle-desktop";
  repo.rate_limit_reset_at = now + 1h;
  const auto ago = [now](std::chrono::seconds s) { return now - s; };
  for (int i = 0; i < 200; ++i) {
    repo.commits.push_back(
        {numbered("c", 1000 + static_cast<std::uint64_t>(i)), ago(std::chrono::minutes(47 * i + 5)),
         numbered("dev", static_cast<std::uint64_t>(i % 9)), "dev@example.com", "Developer"});
  }
  testing::FakeRelease latest;
  latest.tag_name = "v4.12.3";
  latest.created_at = ago(100h);
  latest.published_at = ago(100h);
  latest.tag_commit_oid = "c1120";
  latest.tag_committed_at = ago(std::chrono::minutes(47 * 120 + 5));
  latest.assets = {{"ambrelle-4.12.3-linux-x86_64.tar.gz", 5210},
                   {"ambrelle-4.12.3.dmg", 3120},
                   {"ambrelle-4.12.3-setup.exe", 9984},
                   {"SHA256SUMS", 811}};
  testing::FakeRelease older = latest;
  older.tag_name = "v4.12.2";
  older.created_at = ago(700h);
  older.published_at = ago(700h);
  older.tag_commit_oid = "c1199";
  older.tag_committed_at = ago(std::chrono::minutes(47 * 199 + 5));
  repo.releases = {latest, older};
  for (std::uint64_t i = 0; i < 120; ++i) {
    testing::FakePull pull;
    pull.number = 3000 + i;
    pull.created_at = ago(std::chrono::minutes(170 * i + 13));
    pull.updated_at = pull.created_at + 30min;
    pull.open = i % 4 == 1;
    if (i % 4 == 0) pull.merged_at = pull.updated_at;
    repo.pulls.push_back(pull);
  }
  const std::array<std::vector<std::string>, 5> label_sets{std::vector<std::string>{"bug"},
                                                           {"bug", "regression", "priority: high"},
                                                           {"enhancement"},
                                                           {"documentation", "good first issue"},
                                                           {}};
  for (std::uint64_t i = 0; i < 60; ++i) {
    testing::FakeIssue issue;
    issue.number = 2400 + i;
    issue.title = kTitles[i % kTitles.size()];
    issue.created_at = ago(std::chrono::hours(9 * i + 2));
    issue.updated_at = issue.created_at + std::chrono::hours(i % 7);
    issue.labels = label_sets[i % label_sets.size()];
    issue.author_association = kAssociations[i % kAssociations.size()];
    issue.comments = (i * 7) % 23;
    issue.reactions = (i * 5) % 11;
    repo.issues.push_back(std::move(issue));
  }
  for (int i = 0; i < 40; ++i) {
    repo.contributors.push_back(
        nlohmann::json{{"login", numbered("dev", static_cast<std::uint64_t>(i))}});
  }
  return repo;
}

// Starts `argv` with `env`, its output into `out`, and waits for it: its exit status.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const fs::path& out) {
  const int status = testing::wait_for_program(testing::spawn_program(argv, env, out, out));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The entry mirel_fetch writes for the busy repository.
RepoEntry fetched_entry(const std::string& binary) {
  testing::FakeGitHub github;
  // GitHub gives whole seconds.
  const Time now = std::chrono::floor<std::chrono::seconds>(now_utc());
  github.add_repo(busy_repo(now));
  testing::TempDir work;
  fs::create_directories(work.path() / "home");
  const std::vector<std::string> env{
      "HOME=" + (work.path() / "home").string(),
      "XDG_CACHE_HOME=" + (work.path() / "cache").string(),
      "MIREL_API_BASE=" + github.base_url(),
      "GITHUB_TOKEN=bench",
  };
  const fs::path file = work.path() / "snapshot.json";
  const int status =
      run_program({binary, "vostrelan/ambrelle-desktop", "--snapshot", file.string()}, env,
                  work.path() / "output.txt");
  auto snapshot = read_snapshot(mirel::testing::read_file(file));
  if (status != 0 || !snapshot || snapshot->repos.size() != 1 || !snapshot->repos[0].stats) {
    throw std::runtime_error("mirel_fetch did not write the entry: " +
                             mirel::testing::read_file(work.path() / "output.txt"));
  }
  return snapshot->repos[0];
}

// `count` copies of `entry` under names as long as real ones, as a tray program that
// has fetched them all would hold them.
Snapshot repeated(const RepoEntry& entry, std::size_t count) {
  Snapshot snapshot;
  snapshot.repos.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    RepoEntry copy = entry;
    copy.repo = numbered("vostrelan-", i / 100) + numbered("/ambrelle-", i);
    snapshot.repos.push_back(std::move(copy));
  }
  snapshot.poll_secs = 300;
  snapshot.stale_after_secs = 900;
  return snapshot;
}

// /proc/self/status fields in bytes.
std::uint64_t own_status(std::string_view field) {
  const std::string text = mirel::testing::read_file("/proc/self/status");
  const auto at = text.find("\n" + std::string(field) + ":");
  return at == std::string::npos ? 0 : 1024 * std::stoull(text.substr(at + field.size() + 2));
}

// The reading process: reads `path` as the tray program does at start and prints the
// peak and resident memory it added and the seconds it took.
int read_as_at_start(const fs::path& path) {
  const std::uint64_t peak_before = own_status("VmHWM");
  const std::uint64_t resident_before = own_status("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::size_t repos = 0;
  Snapshot kept;
  {
    const auto text = read_whole_file(path, SNAPSHOT_FILE_LIMIT);
    if (!text || !is_valid_utf8(*text)) return 1;
    auto snapshot = read_snapshot(*text);
    if (!snapshot) return 1;
    repos = snapshot->repos.size();
    kept = std::move(*snapshot);
  }
  malloc_trim(0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %llu %llu %.3f\n", repos,
              static_cast<unsigned long long>(own_status("VmHWM") - peak_before),
              static_cast<unsigned long long>(own_status("VmRSS") - resident_before), seconds);
  return 0;
}

struct ReadCost {
  std::size_t repos = 0;
  double peak = 0.0;      // bytes
  double resident = 0.0;  // bytes
  double seconds = 0.0;
};

ReadCost read_in_own_process(const fs::path& path, const fs::path& scratch) {
  const fs::path out = scratch / "read.txt";
  const int status =
      run_program({fs::read_symlink("/proc/self/exe").string(), "--read", path.string()},
                  {"PATH=/usr/bin:/bin"}, out);
  ReadCost cost;
  unsigned long long peak = 0;
  unsigned long long resident = 0;
  if (status != 0 || std::sscanf(mirel::testing::read_file(out).c_str(), "%zu %llu %llu %lf",
                                 &cost.repos, &peak, &resident, &cost.seconds) != 4) {
    throw std::runtime_error("could not read " + path.string());
  }
  cost.peak = static_cast<double>(peak);
  cost.resident = static_cast<double>(resident);
  return cost;
}

void run(const std::string& binary) {
  const RepoEntry entry = fetched_entry(binary);
  const std::uint64_t empty = snapshot_to_json(repeated(entry, 0)).size();
  const std::uint64_t one = snapshot_to_json(repeated(entry, 1)).size() - empty;
  Snapshot single = repeated(entry, 1);
  std::printf(
      "One entry as mirel_fetch writes it (%zu urgent issues, no icon): %llu bytes compact "
      "(snapshot.json), %zu indented (mirel_fetch --snapshot).\n\n",
      entry.stats->urgent.size(), static_cast<unsigned long long>(one),
      snapshot_to_json_pretty(single).size() - snapshot_to_json_pretty(repeated(entry, 0)).size());

  testing::TempDir work;
  const fs::path file = work.path() / "snapshot.json";
  // The most entries of this kind that stay under the bound, found from their mean size.
  std::size_t most = (SNAPSHOT_FILE_LIMIT - 1 - empty) / one;
  for (std::uint64_t size;
       (size = snapshot_to_json(repeated(entry, most)).size()) > SNAPSHOT_FILE_LIMIT - 1;) {
    most -= (size - (SNAPSHOT_FILE_LIMIT - 1)) / one + 1;
  }

  std::printf(
      "| repositories | snapshot.json | bytes a repository | read at start: time | added "
      "peak | added resident after | peak ÷ file | resident ÷ file |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::size_t count : {std::size_t{5000}, std::size_t{20000}, most}) {
    {
      const Snapshot snapshot = repeated(entry, count);
      if (!save_snapshot(file, snapshot)) throw std::runtime_error("could not write the file");
    }
    const auto size = static_cast<double>(fs::file_size(file));
    const ReadCost cost = read_in_own_process(file, work.path());
    if (cost.repos != count) throw std::runtime_error("the file read back short");
    std::printf(
        "| %zu | %.1f MiB (%.1f MB) | %.0f | %.2f s | %.1f MiB | %.1f MiB | %.2f | %.2f |\n", count,
        size / MiB, size / 1e6, size / static_cast<double>(count), cost.seconds, cost.peak / MiB,
        cost.resident / MiB, cost.peak / size, cost.resident / size);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace mirel::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--read") {
    return mirel::bench::read_as_at_start(argv[2]);
  }
  mirel::bench::run(argc > 1 ? argv[1] : MIREL_FETCH_BINARY);
  return 0;
}
