// Long repository lists, step by step next to the TOML parser reading the same file:
// loading and normalising the configuration, rebuilding the snapshot's list from it,
// and looking every repository's entry up as a round does. Prints one table; the time
// per entry stays flat as the list grows when no step is worse than linear.
//
//   mirel_repo_list_bench [entries...]     (default: 10 1000 500000)
#include <stdlib.h>
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirel/config.h"
#include "mirel/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// A configuration file of `count` distinct repositories, about 20 bytes each, written
// as a user pasting an organisation's list might: mostly slugs, some web addresses,
// some with ".git", letter case mixed.
std::string config_text(std::size_t count) {
  std::string text = "poll_minutes = 5.0\nrepos = [\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += i % 10 == 0 ? "  \"https://github.com/" : "  \"";
    text += i % 7 == 0 ? "Org" : "org";
    text.append(std::to_string(i % 97)).append("/r").append(std::to_string(i));
    text += i % 10 == 0 ? ".git\",\n" : "\",\n";
  }
  return text + "]\n";
}

double seconds_of(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least time of each step over several rounds, in seconds. The steps take turns
// within a round, so that a busy moment of the machine weighs on all of them alike;
// at least five rounds and half a second in all keep small sizes above the clock's noise.
std::vector<double> least_times(const std::vector<std::function<void()>>& steps) {
  std::vector<double> least(steps.size(), 1e30);
  double total = 0;
  for (int round = 0; round < 5 || total < 0.5; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const double seconds = seconds_of(steps[i]);
      least[i] = std::min(least[i], seconds);
      total += seconds;
    }
  }
  return least;
}

struct Row {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  double parse = 0;  // seconds, each
  double load = 0;
  double sync = 0;
  double resync = 0;
  double lookup = 0;
};

Row measure(std::size_t count, const std::filesystem::path& home) {
  Row row;
  row.entries = count;
  const std::string text = config_text(count);
  row.bytes = text.size();
  std::ofstream(home / ".mirel_status_config.toml", std::ios::binary) << text;

  // The cached list of the steady state, every round: it already holds each entry
  // (with statistics), so each is carried over whole to the new list.
  mirel::Config config;
  mirel::Snapshot snapshot;
  {
    auto loaded = mirel::load_config();
    if (!loaded) throw std::runtime_error(mirel::store_error_message(loaded.error()));
    config = std::move(*loaded);
  }
  if (config.repos.size() != count) throw std::runtime_error("entries lost in normalising");
  for (const auto& slug : config.repos) {
    auto& entry = snapshot.repos.emplace_back();
    entry.repo = slug;
    entry.stats.emplace();
    entry.icon_oid = "0123456789abcdef";
  }

  const std::vector<std::string> reversed_repos(config.repos.rbegin(), config.repos.rend());
  bool reversed = false;
  mirel::Snapshot moving = snapshot;
  const std::vector<double> times = least_times({
      [&] {
        const toml::table root = toml::parse(text);
        if (root.empty()) throw std::runtime_error("nothing parsed");
      },
      [&] {
        auto loaded = mirel::load_config();
        if (!loaded || loaded->repos.size() != count) throw std::runtime_error("load failed");
      },
      [&] { mirel::sync_repos(snapshot, config.repos); },
      // After an edit that moved every repository: the list is rebuilt, each entry
      // moved to its new place. Each run turns the order around again.
      [&] {
        reversed = !reversed;
        mirel::sync_repos(moving, reversed ? reversed_repos : config.repos);
      },
      // A round: one index of the list, then each repository's entry found by its slug.
      [&] {
        const mirel::RepoEntryIndex index(snapshot.repos);
        for (const auto& slug : config.repos) {
          if (!index.find(slug)) throw std::runtime_error("entry not found");
        }
      },
  });
  row.parse = times[0];
  row.load = times[1];
  row.sync = times[2];
  row.resync = times[3];
  row.lookup = times[4];
  return row;
}

std::string millis(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 0.001 ? "%.4f" : "%.1f", seconds * 1000);
  return text;
}

std::string per_entry(double seconds, std::size_t entries) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", seconds * 1e9 / static_cast<double>(entries));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {10, 1000, 500000};

  char pattern[] = "/tmp/mirel-repo-list-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path home = pattern;
  ::setenv("HOME", pattern, 1);

  std::printf(
      "| entries | file | TOML parse | load + normalise | sync_repos | index + lookups | "
      "(load + sync) / parse | sync_repos, reordered | ns per entry: parse / load / sync / "
      "lookups |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const std::size_t count : sizes) {
    const Row r = measure(count, home);
    std::printf(
        "| %zu | %.1f KB | %s ms | %s ms | %s ms | %s ms | %.2f | %s ms | %s / %s / %s / %s |\n",
        r.entries, static_cast<double>(r.bytes) / 1024, millis(r.parse).c_str(),
        millis(r.load).c_str(), millis(r.sync).c_str(), millis(r.lookup).c_str(),
        (r.load + r.sync) / r.parse, millis(r.resync).c_str(),
        per_entry(r.parse, r.entries).c_str(), per_entry(r.load, r.entries).c_str(),
        per_entry(r.sync, r.entries).c_str(), per_entry(r.lookup, r.entries).c_str());
    std::fflush(stdout);
  }
  std::filesystem::remove_all(home);
  return 0;
}
