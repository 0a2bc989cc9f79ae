// One repository fetch: releases, statistics, build lag, then the commit history and
// the pull request and issue activity on top of the raw activity record, then the
// contributors.
#include "mirel/github/fetch.h"

#include <array>
#include <nlohmann/json.hpp>

#include "json_read.h"
#include "mirel/github/queries.h"
#include "mirel/release.h"

namespace mirel {
namespace {

using nlohmann::json;
namespace jr = json_read;

// Owner and name, split at the first "/" of the repository text.
struct Slug {
  std::string owner;
  std::string name;
};

bool has_next_page(const json& connection) {
  return jr::flag(jr::at(connection, {"pageInfo", "hasNextPage"}));
}

// A missing or non-string cursor becomes JSON null, the value sent for a first page.
json end_cursor(const json& connection) {
  const json* cursor = jr::at(connection, {"pageInfo", "endCursor"});
  return cursor != nullptr && cursor->is_string() ? *cursor : json();
}

json slug_variables(const Slug& slug) { return {{"owner", slug.owner}, {"name", slug.name}}; }

// Every query of a fetch asks about one repository: an answer without a repository
// object is a failed fetch, not a repository without activity.
Result<json, GitHubError> repository_query(const GitHubClient& client, std::string_view query,
                                           const json& variables) {
  // A transport or GraphQL failure passes through unchanged; require_repository then rejects an
  // answer lacking the repository object.
  auto data = graphql(client, query, variables);
  if (!data) return fail(std::move(data.error()));
  return require_repository(std::move(*data));
}

Result<std::vector<Release>, GitHubError> fetch_releases(const GitHubClient& client,
                                                         const Slug& slug) {
  std::vector<Release> releases;
  json variables = slug_variables(slug);
  variables["after"] = nullptr;
  // Reaching RELEASES_MAX_REQUESTS ends the loop without error, returning the pages read so far.
  for (int request = 0; request < RELEASES_MAX_REQUESTS; ++request) {
    const auto data = repository_query(client, RELEASES_QUERY, variables);
    if (!data) return fail(data.error());
    const json& connection = jr::or_absent(jr::at(*data, {"repository", "releases"}));
    auto page = decode_releases(connection);
    releases.insert(releases.end(), std::make_move_iterator(page.begin()),
                    std::make_move_iterator(page.end()));
    if (!has_next_page(connection)) break;
    variables["after"] = end_cursor(connection);
  }
  return releases;
}

Result<std::optional<BuildLag>, GitHubError> fetch_build_lag(const GitHubClient& client,
                                                             const Slug& slug,
                                                             const json& stats_data,
                                                             const ReleaseSummary& summary) {
  const auto branch = jr::text(jr::at(stats_data, {"repository", "defaultBranchRef", "name"}));
  // Without the branch name or the latest build's tag, sha and commit time there is no query and
  // no lag; that is an empty optional, not an error.
  if (!branch || !summary.latest_build || !summary.latest_build_sha ||
      !summary.latest_build_committed_at) {
    return std::optional<BuildLag>();
  }
  json variables = slug_variables(slug);
  variables["branch"] = *branch;
  // A latest build "v1.2" gives the ref "refs/tags/v1.2".
  variables["tag"] = "refs/tags/" + *summary.latest_build;
  variables["at"] = query_time_text(*summary.latest_build_committed_at);
  const auto data = repository_query(client, BUILD_LAG_QUERY, variables);
  if (!data) return fail(data.error());
  return decode_build_lag(*data, summary.latest_build_sha);
}

Result<void, GitHubError> fetch_history(const GitHubClient& client, const Slug& slug, Time since,
                                        RawActivity& working) {
  std::vector<CommitRecord> records;
  json variables = slug_variables(slug);
  variables["since"] = query_time_text(since);
  variables["after"] = nullptr;
  for (int request = 0; request < HISTORY_MAX_REQUESTS; ++request) {
    const auto data = repository_query(client, HISTORY_QUERY, variables);
    if (!data) return fail(data.error());
    const json& history =
        jr::or_absent(jr::at(*data, {"repository", "defaultBranchRef", "target", "history"}));
    auto page = decode_commits(history);
    records.insert(records.end(), std::make_move_iterator(page.begin()),
                   std::make_move_iterator(page.end()));
    if (!has_next_page(history)) break;
    variables["after"] = end_cursor(history);
  }
  // Merged only after every page has been read, so a failed request leaves working's commits
  // untouched. A commit re-read in the overlap replaces its stored entry.
  for (auto& record : records) {
    working.commits.insert_or_assign(std::move(record.key),
                                     CommitEntry{record.committed_at, std::move(record.identity)});
  }
  return {};
}

// One connection of the activity query, read until it reaches `since` or runs out.
struct ActivityConnection {
  // The answer's key under "repository" for this connection.
  std::string_view alias;
  // The boolean variable that switches this connection on in the query.
  std::string_view flag_variable;
  std::string_view cursor_variable;
  // Passed to decode_activity_page: sort_key decides when the walk stops, value_key gives the date
  // stored.
  std::string_view sort_key;
  std::string_view value_key;
  // Points into the working record's map that receives this connection's dates.
  std::map<std::uint64_t, Time>* dates;
  // Becomes false once the connection reached `since` or ran out of pages.
  bool wanted = true;
  // JSON null until a first page has been read.
  json cursor;
};

Result<void, GitHubError> fetch_activity(const GitHubClient& client, const Slug& slug, Time since,
                                         RawActivity& working) {
  std::array<ActivityConnection, 3> connections{{
      {"opened", "opened", "openedAfter", "createdAt", "createdAt", &working.prs_opened, true,
       json()},
      {"merged", "merged", "mergedAfter", "updatedAt", "mergedAt", &working.prs_merged, true,
       json()},
      {"issues", "issues", "issuesAfter", "createdAt", "createdAt", &working.issues_opened, true,
       json()},
  }};
  auto any_wanted = [&connections] {
    return std::any_of(connections.begin(), connections.end(),
                       [](const ActivityConnection& c) { return c.wanted; });
  };
  // One request serves every connection still wanted; the loop ends when none is wanted or after
  // ACTIVITY_MAX_REQUESTS requests.
  for (int request = 0; request < ACTIVITY_MAX_REQUESTS && any_wanted(); ++request) {
    json variables = slug_variables(slug);
    for (const auto& c : connections) {
      // Every request carries all three flags and cursors; a finished connection is sent as false.
      variables[std::string(c.flag_variable)] = c.wanted;
      variables[std::string(c.cursor_variable)] = c.cursor;
    }
    const auto data = repository_query(client, ACTIVITY_QUERY, variables);
    if (!data) return fail(data.error());
    for (auto& c : connections) {
      // A connection switched off was left out of the query: nothing to read.
      if (!c.wanted) continue;
      const json& page_json = jr::or_absent(jr::at(*data, {"repository", c.alias}));
      const ActivityPage page = decode_activity_page(page_json, c.sort_key, c.value_key, since);
      // Written straight into working, so a later failed request leaves earlier pages there;
      // fetch_repo then returns before copying working into `raw`.
      for (const auto& [number, date] : page.items) c.dates->insert_or_assign(number, date);
      // Stays wanted only when the page did not reach `since` and another page exists.
      c.wanted = !page.stopped && has_next_page(page_json);
      c.cursor = end_cursor(page_json);
    }
  }
  return {};
}

}  // namespace

// `raw` changes only when every step succeeds; any failure returns with it as it was.
Result<RepoFetch, GitHubError> fetch_repo(const GitHubClient& client, std::string_view repo,
                                          Time now, RawActivity& raw) {
  // Only the first "/" splits: "a/b/c" gives owner "a" and name "b/c"; text without a slash is an
  // error.
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos)
    return fail(GitHubError::other("bad repo " + std::string(repo)));
  const Slug slug{std::string(repo.substr(0, slash)), std::string(repo.substr(slash + 1))};

  auto releases = fetch_releases(client, slug);
  if (!releases) return fail(std::move(releases.error()));
  // release_stats is a pure function of the list, so one call serves both the
  // statistics query and the build lag.
  const ReleaseSummary summary = release_stats(*releases);

  // The statistics query is built from `now` and the latest build's date.
  const auto stats = repository_query(client, build_stats_query(now, summary.latest_build_at),
                                      slug_variables(slug));
  if (!stats) return fail(stats.error());

  const auto build_lag = fetch_build_lag(client, slug, *stats, summary);
  if (!build_lag) return fail(build_lag.error());

  // When the latest build is older than the usual horizon, the horizon moves back to its date, so
  // the records kept cover the since-release window.
  Time horizon = now - std::chrono::seconds(ACTIVITY_HORIZON_SECS);
  if (summary.latest_build_at && *summary.latest_build_at < horizon) {
    horizon = *summary.latest_build_at;
  }

  // Work happens on a copy; the caller's record is replaced only after the contributors also
  // arrive.
  RawActivity working = raw;
  const ActivitySince since = activity_since(working, horizon, now);
  // A full fetch starts from an empty record and stamps full_at; an incremental one keeps the
  // earlier full_at and adds to what is there.
  if (since.full) {
    working = RawActivity{};
    working.full_at = now;
  }
  if (auto done = fetch_history(client, slug, since.since, working); !done) {
    return fail(std::move(done.error()));
  }
  if (auto done = fetch_activity(client, slug, since.since, working); !done) {
    return fail(std::move(done.error()));
  }
  // covers_from and fetched_at are what the next activity_since reads to decide between a full and
  // an incremental fetch.
  working.covers_from = horizon;
  working.fetched_at = now;
  // Pruning after merging drops entries older than the horizon, both previously stored and newly
  // read.
  prune_raw_activity(working, horizon);
  const auto commits = commit_entries(working);
  const auto dates = activity_dates(working);

  auto contributors = fetch_contributors(client, repo);
  if (!contributors) return fail(std::move(contributors.error()));

  raw = std::move(working);
  return RepoFetch{
      decode_repo_stats(*stats, *releases, *build_lag, *contributors, commits, dates, now),
      decode_rate_limit_remaining(*stats)};
}

}  // namespace mirel
