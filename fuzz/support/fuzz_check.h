#pragma once
// What every fuzz target shares: the check that stops the run when something that
// must hold does not (libFuzzer then keeps the input), and the checks of the
// snapshot form, which every value read from outside ends up in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "mirel/snapshot.h"

#define MIREL_FUZZ_CHECK(condition)                                                      \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace mirel::fuzzing {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// True when `message` ends with " at line L column C", as every strict reader's error does.
inline bool ends_with_place(std::string_view message) {
  const auto digits_before = [&](std::size_t end) {
    std::size_t start = end;
    while (start > 0 && message[start - 1] >= '0' && message[start - 1] <= '9') --start;
    return start;
  };
  std::size_t start = digits_before(message.size());
  if (start == message.size()) return false;
  message.remove_suffix(message.size() - start);
  if (!message.ends_with(" column ")) return false;
  message.remove_suffix(8);
  start = digits_before(message.size());
  if (start == message.size()) return false;
  message.remove_suffix(message.size() - start);
  return message.ends_with(" at line ");
}

/// A snapshot written compact reads back equal and is written to the same bytes again.
inline void check_snapshot_round_trip(const Snapshot& snapshot) {
  const std::string compact = snapshot_to_json(snapshot);
  const auto again = read_snapshot(compact);
  if (!again) std::fprintf(stderr, "%s\n", again.error().c_str());
  MIREL_FUZZ_CHECK(again.has_value());
  MIREL_FUZZ_CHECK(*again == snapshot);
  MIREL_FUZZ_CHECK(snapshot_to_json(*again) == compact);
}

/// A snapshot written indented reads back equal. The two forms differ only in white
/// space, so the targets of decoded values, which run the compact round trip, leave
/// this one to the snapshot document's target.
inline void check_indented_round_trip(const Snapshot& snapshot) {
  const auto indented = read_snapshot(snapshot_to_json_pretty(snapshot));
  MIREL_FUZZ_CHECK(indented.has_value());
  MIREL_FUZZ_CHECK(*indented == snapshot);
}

/// A snapshot of one repository entry.
inline Snapshot snapshot_of(RepoEntry entry) {
  Snapshot snapshot;
  snapshot.repos.push_back(std::move(entry));
  return snapshot;
}

/// A snapshot of one repository with these statistics.
inline Snapshot snapshot_of(RepoStats stats) {
  RepoEntry entry;
  entry.repo = "octo/demo";
  entry.stats = std::move(stats);
  return snapshot_of(std::move(entry));
}

}  // namespace mirel::fuzzing
