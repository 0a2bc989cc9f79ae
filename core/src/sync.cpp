#include "mirel/sync.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <utility>

namespace mirel {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::size_t NO_GROUP = std::numeric_limits<std::size_t>::max();

// The cached entries not taken yet, in the order that taking them one by one leaves:
// each take fills its gap with the last remaining entry. A configured slug finds the
// first remaining entry equal to it ignoring case, as a scan from the front would,
// without scanning: the entries of each configured slug keep their positions in a
// min-heap, and positions that went out of date are dropped when they come up.
class RemainingEntries {
 public:
  RemainingEntries(std::vector<RepoEntry>& entries, const std::vector<std::string>& configured)
      : entries_(entries) {
    groups_.reserve(configured.size());
    for (const auto& slug : configured) groups_.try_emplace(slug, groups_.size());
    heaps_.resize(groups_.size());
    group_of_.reserve(entries.size());
    order_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto found = groups_.find(std::string_view(entries[i].repo));
      const std::size_t group = found == groups_.end() ? NO_GROUP : found->second;
      group_of_.push_back(group);
      order_.push_back(i);
      // Ascending positions already form a min-heap.
      if (group != NO_GROUP) heaps_[group].push_back(i);
    }
  }

  // The first remaining entry equal to `slug` (one of the configured slugs), to be
  // moved from, or null. It no longer counts as remaining.
  RepoEntry* take(std::string_view slug) {
    const std::size_t group = groups_.find(slug)->second;
    auto& heap = heaps_[group];
    while (!heap.empty() && !holds(heap.front(), group)) pop(heap);
    if (heap.empty()) return nullptr;
    const std::size_t position = heap.front();
    pop(heap);
    RepoEntry* taken = &entries_[order_[position]];
    const std::size_t last = order_.size() - 1;
    if (position != last) {
      order_[position] = order_[last];
      const std::size_t moved_group = group_of_[order_[position]];
      if (moved_group != NO_GROUP) push(heaps_[moved_group], position);
    }
    order_.pop_back();
    return taken;
  }

 private:
  using Heap = std::vector<std::size_t>;

  [[nodiscard]] bool holds(std::size_t position, std::size_t group) const {
    return position < order_.size() && group_of_[order_[position]] == group;
  }
  static void pop(Heap& heap) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
    heap.pop_back();
  }
  static void push(Heap& heap, std::size_t position) {
    heap.push_back(position);
    std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  }

  std::vector<RepoEntry>& entries_;
  // Configured slug (viewing the caller's list) to its group number.
  std::unordered_map<std::string_view, std::size_t, SlugHashIgnoringAsciiCase,
                     SlugEqualIgnoringAsciiCase>
      groups_;
  std::vector<Heap> heaps_;            // per group: positions its entries may hold
  std::vector<std::size_t> group_of_;  // per entry: its group, or NO_GROUP
  std::vector<std::size_t> order_;     // per remaining position: the entry there
};

}  // namespace

bool slug_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::size_t SlugHashIgnoringAsciiCase::operator()(std::string_view slug) const noexcept {
  // FNV-1a over the lower-cased bytes.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : slug) {
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

RepoEntryIndex::RepoEntryIndex(const std::vector<RepoEntry>& repos) {
  positions_.reserve(repos.size());
  // try_emplace keeps the first entry of a slug.
  for (std::size_t i = 0; i < repos.size(); ++i) positions_.try_emplace(repos[i].repo, i);
}

std::optional<std::size_t> RepoEntryIndex::find(std::string_view slug) const {
  const auto found = positions_.find(slug);
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

void sync_repos(Snapshot& snapshot, const std::vector<std::string>& configured) {
  std::vector<RepoEntry> old = std::move(snapshot.repos);
  snapshot.repos.clear();
  RemainingEntries remaining(old, configured);
  std::vector<RepoEntry> fresh;
  fresh.reserve(configured.size());
  for (const auto& slug : configured) {
    if (RepoEntry* found = remaining.take(slug)) {
      fresh.push_back(std::move(*found));
    } else {
      fresh.emplace_back().repo = slug;
    }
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
