#pragma once
// Turning GitHub's GraphQL answers into the model's records. Every decoder is lenient:
// a missing member, null or a value of another kind reads as zero, empty or absent.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirel/github/raw_activity.h"
#include "mirel/release.h"
#include "mirel/snapshot.h"
#include "mirel/time.h"
#include "mirel/urgency.h"

namespace mirel {

/// What one repository fetch yields.
struct RepoFetch {
  RepoStats stats;
  std::optional<std::uint64_t> rate_limit_remaining;
  bool operator==(const RepoFetch&) const = default;
};

/// One commit of the history query.
struct CommitRecord {
  std::string key;  // the object id, or "<UTC date time> <identity>" without one
  std::string identity;
  Time committed_at;
  bool operator==(const CommitRecord&) const = default;
};

/// One page of a pull request or issue connection of the activity query.
struct ActivityPage {
  std::vector<std::pair<std::uint64_t, Time>> items;  // (number, date) in node order
  bool stopped = false;  // the page reached a node older than the time asked for
  bool operator==(const ActivityPage&) const = default;
};

/// The repository's statistics from the statistics answer's "data" and what the fetch gathered.
[[nodiscard]] RepoStats decode_repo_stats(const nlohmann::json& data,
                                          const std::vector<Release>& releases,
                                          const std::optional<BuildLag>& since_build,
                                          const std::vector<std::string>& contributors,
                                          const std::vector<CommitEntry>& commits,
                                          const ActivityDates& dates, Time now);

/// The issues of an issue connection ("nodes"), in order.
[[nodiscard]] std::vector<OpenIssue> decode_open_issues(const nlohmann::json& connection);

/// One window's activity: commits from alias "c"+`key` in `target`, the rest counted
/// from the dates at or after `start`. Returns the window id with it.
[[nodiscard]] std::pair<std::string, Activity> window_activity(
    std::string_view key, std::string_view id, Time start, const nlohmann::json& target,
    const ActivityDates& dates, const std::vector<CommitEntry>& commits);

/// (number, value date) of the nodes until the first whose sort key is before `since`.
[[nodiscard]] ActivityPage decode_activity_page(const nlohmann::json& connection,
                                                std::string_view sort_key,
                                                std::string_view value_key, Time since);

/// The commits of a history connection that carry an identity and a time.
[[nodiscard]] std::vector<CommitRecord> decode_commits(const nlohmann::json& history);
[[nodiscard]] std::optional<CommitRecord> decode_commit(const nlohmann::json& node);

/// The build lag from the build-lag answer's "data" and the latest build's tag commit.
[[nodiscard]] std::optional<BuildLag> decode_build_lag(
    const nlohmann::json& data, const std::optional<std::string>& tag_commit_oid);

/// One release node of the releases query; a non-object gives a default `Release`.
[[nodiscard]] Release decode_release(const nlohmann::json& node);

/// Every element of a releases connection's "nodes", drafts included, in answer order.
[[nodiscard]] std::vector<Release> decode_releases(const nlohmann::json& connection);

/// data.rateLimit.remaining when it is an unsigned integer.
[[nodiscard]] std::optional<std::uint64_t> decode_rate_limit_remaining(const nlohmann::json& data);

}  // namespace mirel
