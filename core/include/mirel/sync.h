#pragma once
// Keeping a snapshot's repository list in step with the configuration.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel {

/// Rebuilds `snapshot.repos` to hold one entry per configured slug, in configured
/// order; existing entries (matched ignoring ASCII case) are moved over whole.
void sync_repos(Snapshot& snapshot, const std::vector<std::string>& configured);

/// True when the snapshot has no entries, an entry never fetched, or an entry
/// older than stale_after_secs whole seconds.
[[nodiscard]] bool snapshot_is_stale(const Snapshot& snapshot, Time now);

/// ASCII-only case-insensitive equality of slugs (lengths must match).
[[nodiscard]] bool slug_equal_ignoring_ascii_case(std::string_view a, std::string_view b);

/// Hash of a slug that ignores ASCII case, for unordered containers keyed by slug;
/// transparent, so a std::string_view looks up std::string keys without a copy.
struct SlugHashIgnoringAsciiCase {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view slug) const noexcept;
};

/// slug_equal_ignoring_ascii_case as the matching equality of such containers.
struct SlugEqualIgnoringAsciiCase {
  using is_transparent = void;
  [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const noexcept {
    return slug_equal_ignoring_ascii_case(a, b);
  }
};

/// Finds entries of a repository list by slug ignoring ASCII case, each in constant
/// time: the lookup a round makes for every repository it fetched. Positions hold
/// until entries are added to, removed from or reordered in the list.
class RepoEntryIndex {
 public:
  explicit RepoEntryIndex(const std::vector<RepoEntry>& repos);

  /// Position of the first entry whose `repo` equals `slug` ignoring ASCII case.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view slug) const;

 private:
  std::unordered_map<std::string, std::size_t, SlugHashIgnoringAsciiCase,
                     SlugEqualIgnoringAsciiCase>
      positions_;
};

}  // namespace mirel
