#pragma once
// The snapshot: everything the dashboard shows, and its one JSON form.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/result.h"
#include "mirel/store.h"
#include "mirel/time.h"

namespace mirel {

struct ActivityWindow {
  std::string_view id;
  std::uint64_t minutes;
};

inline constexpr std::array<ActivityWindow, 7> WINDOWS{{
    {"10m", 10},
    {"30m", 30},
    {"1h", 60},
    {"4h", 240},
    {"12h", 720},
    {"1d", 1440},
    {"7d", 10080},
}};
inline constexpr std::string_view SINCE_RELEASE = "release";
inline constexpr std::string_view ALL_TIME = "all";

struct Activity {
  std::uint64_t commits = 0;
  std::uint64_t prs_opened = 0;
  std::uint64_t prs_merged = 0;
  std::uint64_t issues_opened = 0;
  std::uint64_t people = 0;
  bool operator==(const Activity&) const = default;
};

enum class BuildLagBasis { Exact, Branched, ByDate };

/// "exact", "branched", "by_date".
[[nodiscard]] std::string_view build_lag_basis_name(BuildLagBasis basis);

struct BuildLag {
  std::uint64_t commits = 0;
  BuildLagBasis basis = BuildLagBasis::Exact;
  std::optional<std::string> from_sha;
  bool operator==(const BuildLag&) const = default;
};

struct UrgentIssue {
  std::uint64_t number = 0;
  std::string title;
  std::string url;
  OptTime created_at;
  OptTime updated_at;
  std::uint64_t comments = 0;
  std::uint64_t reactions = 0;
  std::vector<std::string> labels;
  double score = 0.0;
  bool critical = false;
  std::vector<std::string> reasons;
  bool operator==(const UrgentIssue&) const = default;
};

struct RepoStats {
  std::uint64_t open_prs = 0;
  std::uint64_t open_issues = 0;
  OptTime last_commit_at;
  OptTime last_issue_at;
  OptTime oldest_open_pr_at;
  OptTime newest_pr_at;
  // Keyed by window id; std::map keeps the ids in ascending byte order, the
  // order in which they are written.
  std::map<std::string, Activity> recent;
  std::optional<std::string> latest_build;
  OptTime latest_build_at;
  bool latest_build_prerelease = false;
  std::optional<std::string> latest_build_sha;
  std::optional<BuildLag> since_build;
  std::uint64_t latest_build_downloads = 0;
  std::uint64_t downloads_total = 0;
  double urgency = 0.0;
  std::uint64_t critical_issues = 0;
  std::vector<UrgentIssue> urgent;
  std::optional<std::string> icon_oid;
  bool operator==(const RepoStats&) const = default;
};

struct RepoEntry {
  std::string repo;
  std::optional<RepoStats> stats;
  OptTime fetched_at;
  OptTime last_attempt_at;
  std::optional<std::string> error;
  bool inaccessible = false;
  std::optional<std::string> icon;
  std::optional<std::string> icon_oid;
  bool operator==(const RepoEntry&) const = default;
};

struct Snapshot {
  std::vector<RepoEntry> repos;
  OptTime last_full_refresh_at;
  bool refreshing = false;
  OptTime next_refresh_at;
  std::int64_t poll_secs = 0;
  std::int64_t stale_after_secs = 0;
  std::optional<std::uint64_t> rate_limit_remaining;
  std::optional<std::string> error;
  bool operator==(const Snapshot&) const = default;
};

/// Compact JSON form: no white space, no final line feed.
[[nodiscard]] std::string snapshot_to_json(const Snapshot& snapshot);

/// Indented form (two spaces per level), no final line feed.
[[nodiscard]] std::string snapshot_to_json_pretty(const Snapshot& snapshot);

/// Strict reader: first error wins, no partial result. The error text carries
/// " at line L column C".
[[nodiscard]] Result<Snapshot, std::string> read_snapshot(std::string_view text);

/// The largest snapshot.json read. An entry as mirel_fetch writes it, with 20 urgent
/// issues and no icon, takes some 8.8 KB: 5,000 repositories make about 44 MB, 20,000
/// about 175 MB, and some 30,600 reach the bound. Reading costs the text and the records
/// it holds (1.6 times the text), 2.6 times the file at the peak: about 670 MiB at the
/// bound. A larger file is passed over like an unreadable one.
inline constexpr std::uint64_t SNAPSHOT_FILE_LIMIT = 256 * MiB;

/// Writes the compact form with write_atomic.
[[nodiscard]] Result<void, StoreError> save_snapshot(const std::filesystem::path& path,
                                                     const Snapshot& snapshot);

}  // namespace mirel
