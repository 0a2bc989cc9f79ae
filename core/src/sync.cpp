#include "mirel/sync.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace mirel {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool slug_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

void sync_repos(Snapshot& snapshot, const std::vector<std::string>& configured) {
  std::vector<RepoEntry> old = std::move(snapshot.repos);
  snapshot.repos.clear();
  std::vector<RepoEntry> fresh;
  fresh.reserve(configured.size());
  for (const auto& slug : configured) {
    const auto found = std::find_if(old.begin(), old.end(), [&](const RepoEntry& entry) {
      return slug_equal_ignoring_ascii_case(entry.repo, slug);
    });
    if (found == old.end()) {
      fresh.emplace_back().repo = slug;
      continue;
    }
    fresh.push_back(std::move(*found));
    // The last remaining entry fills the gap, so each take costs no shifting.
    if (found != old.end() - 1) *found = std::move(old.back());
    old.pop_back();
  }
  snapshot.repos = std::move(fresh);
}

bool snapshot_is_stale(const Snapshot& snapshot, Time now) {
  if (snapshot.repos.empty()) return true;
  for (const auto& entry : snapshot.repos) {
    if (!entry.fetched_at) return true;
    std::int64_t age_nanos = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(),
                               entry.fetched_at->time_since_epoch().count(), &age_nanos)) {
      // Only a fetch time far in the past can overflow toward the positive side.
      if (*entry.fetched_at < now) return true;
      continue;
    }
    // Integer division truncates toward zero: an age of -0.5 s counts as 0.
    const std::int64_t age_secs = age_nanos / 1'000'000'000;
    if (age_secs > snapshot.stale_after_secs) return true;
  }
  return false;
}

}  // namespace mirel
