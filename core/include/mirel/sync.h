#pragma once
// Keeping a snapshot's repository list in step with the configuration.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/slug_table.h"
#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel {

/// Rebuilds `snapshot.repos` to hold one entry per configured slug, in configured
/// order; existing entries (matched ignoring ASCII case) are moved over whole.
void sync_repos(Snapshot& snapshot, const std::vector<std::string>& configured);

/// True when the snapshot has no entries, an entry never fetched, or an entry
/// older than stale_after_secs whole seconds.
[[nodiscard]] bool snapshot_is_stale(const Snapshot& snapshot, Time now);

/// Finds entries of a repository list by slug ignoring ASCII case, each in constant
/// time: the lookup a round makes for every repository it fetched. Positions hold
/// until entries are added to, removed from or reordered in the list.
class RepoEntryIndex {
 public:
  explicit RepoEntryIndex(const std::vector<RepoEntry>& repos);
  RepoEntryIndex(RepoEntryIndex&&) = default;
  RepoEntryIndex& operator=(RepoEntryIndex&&) = default;
  RepoEntryIndex(const RepoEntryIndex&) = delete;
  RepoEntryIndex& operator=(const RepoEntryIndex&) = delete;

  /// Position of the first entry whose `repo` equals `slug` ignoring ASCII case.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view slug) const;

 private:
  std::vector<std::string> slugs_;      // the entries' slugs, which table_ views
  SlugTable table_;                     // numbers each distinct slug
  std::vector<std::size_t> positions_;  // per number: the position of its first entry
};

}  // namespace mirel
