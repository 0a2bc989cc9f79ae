#pragma once
// Releases of a repository and the latest-build and download figures drawn from them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/time.h"

namespace mirel {

struct ReleaseAsset {
  std::string name;
  std::uint64_t download_count = 0;
  bool operator==(const ReleaseAsset&) const = default;
};

struct Release {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;
  OptTime published_at;
  OptTime created_at;
  std::optional<std::string> tag_commit_oid;
  OptTime tag_committed_at;
  std::vector<ReleaseAsset> assets;
  bool operator==(const Release&) const = default;
};

struct ReleaseSummary {
  std::optional<std::string> latest_build;
  OptTime latest_build_at;
  bool latest_build_prerelease = false;
  std::optional<std::string> latest_build_sha;
  OptTime latest_build_committed_at;
  std::uint64_t latest_build_downloads = 0;
  std::uint64_t downloads_total = 0;
  bool operator==(const ReleaseSummary&) const = default;
};

/// False for checksum, signature and update-metadata files.
[[nodiscard]] bool is_countable_asset(std::string_view name);

/// Reduces releases (in GitHub's order, newest created first) to the summary.
[[nodiscard]] ReleaseSummary release_stats(const std::vector<Release>& releases);

}  // namespace mirel
