#pragma once
// Telling repository slugs apart ignoring ASCII letter case, fast enough for lists of
// hundreds of thousands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mirel {

/// ASCII-only case-insensitive equality of slugs (lengths must match).
[[nodiscard]] bool slug_equal_ignoring_ascii_case(std::string_view a, std::string_view b);

/// A hash of a slug that ignores ASCII case: equal slugs give equal hashes.
[[nodiscard]] std::uint64_t slug_hash_ignoring_ascii_case(std::string_view slug);

/// Slugs numbered in the order they were first added, found again ignoring ASCII case.
/// The table views the slugs it is given: they must outlive it, unchanged.
class SlugTable {
 public:
  /// Room for `expected` slugs before the table grows.
  explicit SlugTable(std::size_t expected = 0);

  /// Adds `slug` unless an equal one is there. Returns the number of the equal slug
  /// or of the added one, and whether it was added.
  std::pair<std::size_t, bool> insert(std::string_view slug);

  /// The number of the slug equal to `slug`, if one was added.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view slug) const;

  /// Brings the memory that `slug`'s insert or find will read into the cache. In a
  /// long loop, announcing a slug a few steps ahead lets those reads overlap.
  void prefetch(std::string_view slug) const;

  /// How many distinct slugs were added.
  [[nodiscard]] std::size_t size() const { return slugs_.size(); }

 private:
  // Part of the slug's hash and its number plus one; zero marks an empty slot.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t number_plus_one = 0;
  };

  [[nodiscard]] std::size_t home_of(std::uint64_t hash) const { return hash & (slots_.size() - 1); }
  void grow();

  std::vector<Slot> slots_;  // open addressing, a power of two long, at most half full
  std::vector<std::string_view> slugs_;
};

/// How many places ahead of its use a loop should announce a slug with prefetch.
inline constexpr std::size_t SLUG_PREFETCH_DISTANCE = 16;

}  // namespace mirel
