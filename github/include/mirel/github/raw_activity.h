#pragma once
// The per-repository record of commit, pull request and issue dates that lets a
// fetch ask GitHub only for what is new, and its cache file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/result.h"
#include "mirel/store.h"
#include "mirel/time.h"

namespace mirel {

/// One commit of the default branch: when it was made and by whom.
struct CommitEntry {
  Time committed_at;
  std::string identity;
  bool operator==(const CommitEntry&) const = default;
};

struct RawActivity {
  OptTime covers_from;                         // horizon of the last successful fetch
  OptTime fetched_at;                          // `now` of the last successful fetch
  OptTime full_at;                             // `now` of the last full fetch
  std::map<std::string, CommitEntry> commits;  // commit key -> time and identity
  std::map<std::uint64_t, Time> prs_opened;
  std::map<std::uint64_t, Time> prs_merged;
  std::map<std::uint64_t, Time> issues_opened;
  bool operator==(const RawActivity&) const = default;
};

/// A full fetch at least this often.
inline constexpr std::int64_t FULL_FETCH_EVERY_SECS = 21'600;
/// An incremental fetch re-reads this much before the previous fetch.
inline constexpr std::int64_t FETCH_OVERLAP_SECS = 600;

/// The reader's description of the record in its error texts.
inline constexpr std::string_view raw_activity_expecting = "struct RawActivity";

/// `cache_dir`/raw/<slug with every "/" as "@">.json, letter case kept.
[[nodiscard]] std::filesystem::path raw_cache_path(const std::filesystem::path& cache_dir,
                                                   std::string_view slug);

/// Strict parse of the cache file's text; the error says what was wrong.
[[nodiscard]] Result<RawActivity, std::string> parse_raw_activity(std::string_view text);

/// The largest raw cache file read, far beyond a week of a busy repository's activity
/// (room for some 800,000 commits). Reading costs the text and the records it holds: a file
/// of commits alone takes about five times its size at the peak of a fetch. A larger
/// file gives the empty record like an unreadable one.
inline constexpr std::uint64_t RAW_FILE_LIMIT = 64 * MiB;

/// Reads the cache file; any failure (missing, unreadable, too large, malformed) gives
/// the empty record.
[[nodiscard]] RawActivity read_raw_activity(const std::filesystem::path& path);

/// The compact file text: members in field order, commit keys in byte order, numbers
/// in numeric order.
[[nodiscard]] std::string raw_activity_to_json(const RawActivity& raw);

/// Writes the compact text with `write_atomic`. The raw folder holds a file per
/// repository, so a write does not sweep it: writers call remove_stale_raw_temporaries
/// once per pass over the repositories instead.
[[nodiscard]] Result<void, StoreError> write_raw_activity(const std::filesystem::path& path,
                                                          const RawActivity& raw);

/// Removes the temporaries that dead writers left in `cache_dir`/raw; every ".json"
/// file there is a cache file.
void remove_stale_raw_temporaries(const std::filesystem::path& cache_dir);

/// Where the next fetch starts and whether it must start afresh.
struct ActivitySince {
  Time since;
  bool full = true;
  bool operator==(const ActivitySince&) const = default;
};

/// Incremental when the record covers the horizon and was fully fetched less than six
/// hours ago; `since` is then the later of the horizon and ten minutes before the
/// previous fetch, else the horizon.
[[nodiscard]] ActivitySince activity_since(const RawActivity& raw, Time horizon, Time now);

/// Drops every entry dated before `horizon` from all four maps.
void prune_raw_activity(RawActivity& raw, Time horizon);

/// The commits' times and identities in key order.
[[nodiscard]] std::vector<CommitEntry> commit_entries(const RawActivity& raw);

/// The dates of the three number maps, each in number order.
struct ActivityDates {
  std::vector<Time> prs_opened;
  std::vector<Time> prs_merged;
  std::vector<Time> issues_opened;
  bool operator==(const ActivityDates&) const = default;
};

[[nodiscard]] ActivityDates activity_dates(const RawActivity& raw);

}  // namespace mirel
