#include "mirel/slug_table.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace mirel {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The slot's tag: hash bits above those that choose the home slot of any table that
// fits in memory, so that a tag match is not already implied by sharing a home.
std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

bool slug_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::uint64_t slug_hash_ignoring_ascii_case(std::string_view slug) {
  // FNV-1a over the lower-cased bytes, then a final mix so that every bit of the
  // result depends on every byte.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : slug) {
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= 1099511628211ull;
  }
  hash ^= hash >> 32;
  hash *= 0xd6e8feb86659fd93ull;
  hash ^= hash >> 32;
  return hash;
}

SlugTable::SlugTable(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  slots_.resize(capacity);
  slugs_.reserve(expected);
}

std::pair<std::size_t, bool> SlugTable::insert(std::string_view slug) {
  if (2 * (slugs_.size() + 1) > slots_.size()) grow();
  const std::uint64_t hash = slug_hash_ignoring_ascii_case(slug);
  const std::uint32_t tag = tag_of(hash);
  for (std::size_t i = home_of(hash);; i = (i + 1) & (slots_.size() - 1)) {
    Slot& slot = slots_[i];
    if (slot.number_plus_one == 0) {
      if (slugs_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many slugs for one table");
      }
      slugs_.push_back(slug);
      slot = Slot{tag, static_cast<std::uint32_t>(slugs_.size())};
      return {slugs_.size() - 1, true};
    }
    const std::size_t number = slot.number_plus_one - 1;
    if (slot.tag == tag && slug_equal_ignoring_ascii_case(slugs_[number], slug)) {
      return {number, false};
    }
  }
}

std::optional<std::size_t> SlugTable::find(std::string_view slug) const {
  const std::uint64_t hash = slug_hash_ignoring_ascii_case(slug);
  const std::uint32_t tag = tag_of(hash);
  // At most half the slots are taken, so every probe ends at an empty one.
  for (std::size_t i = home_of(hash);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[i];
    if (slot.number_plus_one == 0) return std::nullopt;
    const std::size_t number = slot.number_plus_one - 1;
    if (slot.tag == tag && slug_equal_ignoring_ascii_case(slugs_[number], slug)) return number;
  }
}

void SlugTable::prefetch(std::string_view slug) const {
  __builtin_prefetch(&slots_[home_of(slug_hash_ignoring_ascii_case(slug))]);
}

void SlugTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  for (const Slot& slot : old) {
    if (slot.number_plus_one == 0) continue;
    const std::uint64_t hash = slug_hash_ignoring_ascii_case(slugs_[slot.number_plus_one - 1]);
    std::size_t i = home_of(hash);
    while (slots_[i].number_plus_one != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
}

}  // namespace mirel
