/*
 * Builds a repository's RepoStats from the statistics query's answer together with data fetched
 * separately: the release list, the build lag, the contributors and the commit and activity dates
 * of the raw record. Commit counts per window come from aliased totalCount fields of the answer,
 * while pull request, issue and people counts per window are counted from the supplied dates and
 * commit entries. All-time figures come from the answer's totals. Urgent issues are scored,
 * filtered and ranked last.
 */
#include <algorithm>
#include <iterator>
#include <set>

#include "json_read.h"
#include "mirel/github/decode.h"
#include "mirel/github/queries.h"

namespace mirel {
namespace {

using nlohmann::json;
namespace jr = json_read;

// At most this many urgent issues are kept in the stats.
constexpr std::size_t kUrgentKept = 20;
// Urgency is the sum of this many top scores.
constexpr std::size_t kUrgencyFrom = 5;

// Inclusive of `start`, and linear in the number of dates.
std::uint64_t count_at_or_after(const std::vector<Time>& dates, Time start) {
  return static_cast<std::uint64_t>(
      std::count_if(dates.begin(), dates.end(), [&](Time t) { return t >= start; }));
}

// The icon is the first ".png" entry of the icon folder; a later one never stands in
// for a first one without an oid.
std::optional<std::string> icon_oid(const json& repository) {
  // The ".png" test is case-sensitive, so "icon.PNG" is not taken.
  const json* entries = jr::at(repository, {"icon", "entries"});
  if (entries == nullptr || !entries->is_array()) {
    return std::nullopt;
  }
  for (const json& entry : *entries) {
    const auto name = jr::text(jr::at(entry, {"name"}));
    if (name && name->ends_with(".png")) {
      return jr::text(jr::at(entry, {"oid"}));
    }
  }
  return std::nullopt;
}

void decode_urgent(RepoStats& stats, const json& repository, Time now,
                   const std::optional<std::string>& latest_build) {
  // The newest open issues first, then the most commented; an issue in both lists
  // is scored once, from the first.
  std::vector<OpenIssue> issues =
      decode_open_issues(jr::or_absent(jr::at(repository, {"recentOpen"})));
  // Order matters: recentOpen goes first, so SeenIssues scores a shared issue from its recentOpen
  // entry.
  std::vector<OpenIssue> hot = decode_open_issues(jr::or_absent(jr::at(repository, {"hotOpen"})));
  issues.insert(issues.end(), std::make_move_iterator(hot.begin()),
                std::make_move_iterator(hot.end()));

  SeenIssues seen;
  std::vector<UrgentIssue> urgent;
  for (const OpenIssue& issue : issues) {
    if (auto scored = score_issue(issue, seen, now, latest_build)) {
      urgent.push_back(std::move(*scored));
    }
  }
  // Counted before issues without a positive score are removed, so a critical issue scoring zero
  // still counts here.
  stats.critical_issues = static_cast<std::uint64_t>(
      std::count_if(urgent.begin(), urgent.end(), [](const UrgentIssue& i) { return i.critical; }));
  // `!(score > 0.0)` removes NaN scores as well as zero and negative ones.
  std::erase_if(urgent, [](const UrgentIssue& i) { return !(i.score > 0.0); });
  sort_urgent_issues(urgent);

  double urgency = 0.0;
  // Summed after sorting: scores 9, 5, 3, 2, 1 and 0.5 give an urgency of 20, the sixth being left
  // out.
  for (std::size_t i = 0; i < std::min(kUrgencyFrom, urgent.size()); ++i) {
    urgency += urgent[i].score;
  }
  stats.urgency = urgency;
  // Cut to 20 only after the urgency sum, which therefore never depends on the cut.
  if (urgent.size() > kUrgentKept) {
    urgent.resize(kUrgentKept);
  }
  stats.urgent = std::move(urgent);
}

}  // namespace

// The commit count comes from the answer's alias "c" plus `key`, so key "r" reads
// target.cr.totalCount. People are distinct identities of commits at or after `start`; the set
// holds views into `commits`, which outlives it.
std::pair<std::string, Activity> window_activity(std::string_view key, std::string_view id,
                                                 Time start, const json& target,
                                                 const ActivityDates& dates,
                                                 const std::vector<CommitEntry>& commits) {
  Activity activity;
  const std::string alias = "c" + std::string(key);
  activity.commits = jr::count(jr::at(target, {alias, "totalCount"}));
  activity.prs_opened = count_at_or_after(dates.prs_opened, start);
  activity.prs_merged = count_at_or_after(dates.prs_merged, start);
  activity.issues_opened = count_at_or_after(dates.issues_opened, start);
  std::set<std::string_view> people;
  for (const CommitEntry& commit : commits) {
    if (commit.committed_at >= start) {
      people.insert(commit.identity);
    }
  }
  activity.people = people.size();
  return {std::string(id), activity};
}

RepoStats decode_repo_stats(const json& data, const std::vector<Release>& releases,
                            const std::optional<BuildLag>& since_build,
                            const std::vector<std::string>& contributors,
                            const std::vector<CommitEntry>& commits, const ActivityDates& dates,
                            Time now) {
  // or_absent stands in for missing nodes, so an answer without a repository still yields stats
  // with default values.
  const json& repository = jr::or_absent(jr::at(data, {"repository"}));
  const json& target = jr::or_absent(jr::at(repository, {"defaultBranchRef", "target"}));

  RepoStats stats;
  const ReleaseSummary summary = release_stats(releases);
  stats.latest_build = summary.latest_build;
  stats.latest_build_at = summary.latest_build_at;
  stats.latest_build_prerelease = summary.latest_build_prerelease;
  stats.latest_build_sha = summary.latest_build_sha;
  stats.latest_build_downloads = summary.latest_build_downloads;
  stats.downloads_total = summary.downloads_total;

  stats.open_prs = jr::count(jr::at(repository, {"openPrs", "totalCount"}));
  stats.open_issues = jr::count(jr::at(repository, {"openIssues", "totalCount"}));
  stats.last_commit_at =
      jr::time(jr::at(jr::first(jr::at(target, {"all", "nodes"})), {"committedDate"}));
  stats.last_issue_at =
      jr::time(jr::at(jr::first(jr::at(repository, {"newestIssue", "nodes"})), {"createdAt"}));
  stats.oldest_open_pr_at =
      jr::time(jr::at(jr::first(jr::at(repository, {"oldestOpenPr", "nodes"})), {"createdAt"}));
  stats.newest_pr_at =
      jr::time(jr::at(jr::first(jr::at(repository, {"newestPr", "nodes"})), {"createdAt"}));
  stats.since_build = since_build;

  // One entry per element of WINDOWS; insert keeps the first value if two windows share an id.
  for (std::size_t i = 0; i < WINDOWS.size(); ++i) {
    const WindowStart window = window_start(now, i, WINDOWS[i]);
    stats.recent.insert(
        window_activity(window.key, window.id, window.start, target, dates, commits));
  }
  // The since-release window exists only when the latest build has a date.
  if (summary.latest_build_at) {
    auto [id, activity] =
        window_activity("r", SINCE_RELEASE, *summary.latest_build_at, target, dates, commits);
    // The comparison with the release's own commit beats a count by date.
    if (since_build) {
      activity.commits = since_build->commits;
    }
    stats.recent.emplace(std::move(id), activity);
  }

  Activity all;
  all.commits = jr::count(jr::at(target, {"all", "totalCount"}));
  all.prs_opened = jr::count(jr::at(repository, {"allPrs", "totalCount"}));
  all.prs_merged = jr::count(jr::at(repository, {"mergedPrs", "totalCount"}));
  all.issues_opened = jr::count(jr::at(repository, {"allIssues", "totalCount"}));
  // Contributor names and commit identities are counted as distinct strings, so one person under a
  // login and an email counts twice.
  std::set<std::string_view> people(contributors.begin(), contributors.end());
  for (const CommitEntry& commit : commits) {
    people.insert(commit.identity);
  }
  all.people = people.size();
  stats.recent.emplace(std::string(ALL_TIME), all);

  decode_urgent(stats, repository, now, summary.latest_build);
  stats.icon_oid = icon_oid(repository);
  return stats;
}

// nullopt when the answer has no readable rate limit.
std::optional<std::uint64_t> decode_rate_limit_remaining(const json& data) {
  return jr::unsigned_number(jr::at(data, {"rateLimit", "remaining"}));
}

}  // namespace mirel
