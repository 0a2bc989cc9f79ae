#include "mirel/sync.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace mirel {
namespace {

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// The cached entries not taken yet. A slug takes the first remaining entry equal to it
// ignoring case, and each take fills its gap with the last remaining entry, as if one
// scanned the list from the front for every slug; without the scans. The entries of a
// group (one configured slug) that has only one are found directly; where several
// cached entries share a group, which one comes first depends on the gaps filled so
// far, so their positions are followed in a min-heap per group, and positions that
// went out of date are dropped when they come up.
class RemainingEntries {
 public:
  // `group_of_entry`: per cached entry, its group (the number of the configured slug
  // equal to it) or NONE.
  RemainingEntries(std::vector<std::size_t> group_of_entry, std::size_t group_count)
      : group_of_(std::move(group_of_entry)), groups_(group_count) {
    for (std::size_t i = 0; i < group_of_.size(); ++i) {
      if (group_of_[i] == NONE) continue;
      Group& group = groups_[group_of_[i]];
      if (group.heap != NONE) {
        heaps_[group.heap].push_back(i);  // ascending positions keep it a min-heap
      } else if (group.only == NONE) {
        group.only = i;
      } else {
        group.heap = heaps_.size();
        heaps_.push_back({std::exchange(group.only, NONE), i});
      }
    }
    if (!heaps_.empty()) {
      order_.resize(group_of_.size());
      std::iota(order_.begin(), order_.end(), 0);
      place_ = order_;
    }
  }

  // The cached entry (its index) for the next slug of a group, or NONE.
  std::size_t take(std::size_t group_number) {
    Group& group = groups_[group_number];
    std::size_t taken = NONE;
    if (group.heap == NONE) {
      taken = std::exchange(group.only, NONE);
      if (taken == NONE) return NONE;
    } else {
      Heap& heap = heaps_[group.heap];
      while (!heap.empty() && !holds(heap.front(), group_number)) pop(heap);
      if (heap.empty()) return NONE;
      taken = order_[heap.front()];
      pop(heap);
    }
    // Positions only matter to groups of several entries.
    if (!heaps_.empty()) remove_at(place_[taken]);
    return taken;
  }

 private:
  using Heap = std::vector<std::size_t>;
  struct Group {
    std::size_t only = NONE;  // its one remaining entry, while it has no heap
    std::size_t heap = NONE;  // index into heaps_ once several entries share it
  };

  void remove_at(std::size_t position) {
    const std::size_t last = order_.size() - 1;
    if (position != last) {
      const std::size_t moved = order_[last];
      order_[position] = moved;
      place_[moved] = position;
      const std::size_t group = group_of_[moved];
      if (group != NONE && groups_[group].heap != NONE) push(heaps_[groups_[group].heap], position);
    }
    order_.pop_back();
  }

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

  std::vector<std::size_t> group_of_;  // per entry: its group, or NONE
  std::vector<Group> groups_;
  std::vector<Heap> heaps_;
  std::vector<std::size_t> order_;  // per remaining position: the entry there
  std::vector<std::size_t> place_;  // per entry: its position while it remains
};

// True when the list holds exactly the configured slugs in configured order, no two
// alike ignoring case: then every slug would take the entry in its own place.
bool already_in_step(const std::vector<RepoEntry>& repos,
                     const std::vector<std::string>& configured) {
  if (!std::equal(repos.begin(), repos.end(), configured.begin(), configured.end(),
                  [](const RepoEntry& entry, const std::string& slug) {
                    return slug_equal_ignoring_ascii_case(entry.repo, slug);
                  })) {
    return false;
  }
  SlugTable seen(configured.size());
  for (std::size_t k = 0; k < configured.size(); ++k) {
    if (k + SLUG_PREFETCH_DISTANCE < configured.size()) {
      seen.prefetch(configured[k + SLUG_PREFETCH_DISTANCE]);
    }
    if (!seen.insert(configured[k]).second) return false;
  }
  return true;
}

// Puts cached entry source[k] at place k, or a fresh entry for configured[k] where
// source[k] is NONE, and drops the entries no slug took. Works in the list's own
// storage, moving each entry at most once (following the cycles of the rearrangement),
// so that a long list is not copied into a new one.
void rearrange(std::vector<RepoEntry>& repos, const std::vector<std::size_t>& source,
               const std::vector<std::string>& configured) {
  const std::size_t cached = repos.size();
  const std::size_t places = std::max(cached, source.size());
  repos.resize(places);  // spare default entries when the list grows

  // Complete `source` into `from`, a permutation of all places: each fresh place, and
  // each place past the new end, receives an entry no slug took (or a spare one).
  std::vector<char> taken(places);
  for (const std::size_t s : source) {
    if (s != NONE) taken[s] = 1;
  }
  std::vector<std::size_t> from(places);
  // Fresh places, and whether the entry they receive was a cached one, to be cleared.
  std::vector<std::pair<std::size_t, bool>> fresh_places;
  std::size_t unused = 0;
  for (std::size_t k = 0; k < places; ++k) {
    if (k < source.size() && source[k] != NONE) {
      from[k] = source[k];
      continue;
    }
    while (taken[unused]) ++unused;
    taken[unused] = 1;
    from[k] = unused;
    if (k < source.size()) fresh_places.emplace_back(k, unused < cached);
  }

  for (std::size_t start = 0; start < places; ++start) {
    if (from[start] == start) continue;  // in place, or placed already
    RepoEntry held = std::move(repos[start]);
    std::size_t at = start;
    while (from[at] != start) {
      const std::size_t next = from[at];
      repos[at] = std::move(repos[next]);
      from[at] = at;
      at = next;
    }
    repos[at] = std::move(held);
    from[at] = at;
  }

  for (const auto& [k, was_cached] : fresh_places) {
    if (was_cached) repos[k] = RepoEntry{};
    repos[k].repo = configured[k];
  }
  repos.resize(source.size());
}

}  // namespace

RepoEntryIndex::RepoEntryIndex(const std::vector<RepoEntry>& repos) : table_(repos.size()) {
  slugs_.reserve(repos.size());
  for (const auto& entry : repos) slugs_.push_back(entry.repo);
  for (std::size_t i = 0; i < slugs_.size(); ++i) {
    if (i + SLUG_PREFETCH_DISTANCE < slugs_.size()) {
      table_.prefetch(slugs_[i + SLUG_PREFETCH_DISTANCE]);
    }
    // A later entry equal to an earlier one keeps the earlier's number: the first wins.
    if (table_.insert(slugs_[i]).second) positions_.push_back(i);
  }
}

std::optional<std::size_t> RepoEntryIndex::find(std::string_view slug) const {
  const auto number = table_.find(slug);
  if (!number) return std::nullopt;
  return positions_[*number];
}

void sync_repos(Snapshot& snapshot, const std::vector<std::string>& configured) {
  // The usual case, every round, moves nothing.
  if (already_in_step(snapshot.repos, configured)) return;

  // Each distinct configured slug is a group, numbered in configured order.
  SlugTable groups(configured.size());
  std::vector<std::size_t> group_of_slug;
  group_of_slug.reserve(configured.size());
  for (std::size_t k = 0; k < configured.size(); ++k) {
    if (k + SLUG_PREFETCH_DISTANCE < configured.size()) {
      groups.prefetch(configured[k + SLUG_PREFETCH_DISTANCE]);
    }
    group_of_slug.push_back(groups.insert(configured[k]).first);
  }

  std::vector<std::size_t> group_of_entry;
  group_of_entry.reserve(snapshot.repos.size());
  for (std::size_t i = 0; i < snapshot.repos.size(); ++i) {
    if (i + SLUG_PREFETCH_DISTANCE < snapshot.repos.size()) {
      groups.prefetch(snapshot.repos[i + SLUG_PREFETCH_DISTANCE].repo);
    }
    group_of_entry.push_back(groups.find(snapshot.repos[i].repo).value_or(NONE));
  }

  // Which cached entry each configured slug receives, then every entry to its place.
  std::vector<std::size_t> source;
  source.reserve(configured.size());
  {
    RemainingEntries remaining(std::move(group_of_entry), groups.size());
    for (const std::size_t group : group_of_slug) source.push_back(remaining.take(group));
  }
  rearrange(snapshot.repos, source, configured);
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
