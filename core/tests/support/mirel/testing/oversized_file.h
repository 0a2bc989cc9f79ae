#pragma once
// Files far larger than any the programs read: sparse, so that they are made at once
// and take no room on the disk.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirel::testing {

/// 100 GiB: beyond every reader's limit and any memory a test machine has.
inline constexpr std::uint64_t OVERSIZED_FILE_BYTES = std::uint64_t{100} << 30;

/// An oversized file right at the path, or a link to one elsewhere (a disk image).
struct OversizedEntry {
  std::string name;  // a readable case name
  bool through_link = false;
};

inline void PrintTo(const OversizedEntry& entry, std::ostream* out) { *out << entry.name; }

inline std::vector<OversizedEntry> oversized_entries() {
  return {{"SparseFile", false}, {"LinkToADiskImage", true}};
}

/// Puts `entry` at `at`; the folder must exist, `at` must not.
inline void make_oversized_entry(const OversizedEntry& entry, const std::filesystem::path& at) {
  const std::filesystem::path file =
      entry.through_link ? std::filesystem::path(at.string() + ".img") : at;
  { std::ofstream created(file); }
  if (::truncate(file.c_str(), static_cast<off_t>(OVERSIZED_FILE_BYTES)) != 0) {
    throw std::runtime_error("could not make a sparse file at " + file.string());
  }
  if (entry.through_link) std::filesystem::create_symlink(file, at);
}

}  // namespace mirel::testing
