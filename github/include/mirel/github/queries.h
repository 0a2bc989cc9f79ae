#pragma once
// The GraphQL documents the repository fetch sends, and the generated statistics query.
#include <cstddef>
#include <string>
#include <string_view>

#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel {

/// Releases, newest created first; variables "owner", "name", "after".
inline constexpr std::string_view RELEASES_QUERY = R"(
query($owner: String!, $name: String!, $after: String) {
  repository(owner: $owner, name: $name) {
    releases(first: 50, after: $after, orderBy: {field: CREATED_AT, direction: DESC}) {
      pageInfo { hasNextPage endCursor }
      nodes {
        tagName
        isDraft
        isPrerelease
        publishedAt
        createdAt
        tagCommit { oid committedDate }
        releaseAssets(first: 100) { nodes { name downloadCount } }
      }
    }
  }
}
)";

/// The statistics template; "{HISTORY}" stands for the window count aliases that
/// `build_stats_query` generates. Variables "owner", "name".
inline constexpr std::string_view STATS_QUERY = R"(
query($owner: String!, $name: String!) {
  repository(owner: $owner, name: $name) {
    openPrs: pullRequests(states: OPEN) { totalCount }
    allPrs: pullRequests { totalCount }
    mergedPrs: pullRequests(states: MERGED) { totalCount }
    oldestOpenPr: pullRequests(states: OPEN, first: 1, orderBy: {field: CREATED_AT, direction: ASC}) { nodes { createdAt } }
    newestPr: pullRequests(first: 1, orderBy: {field: CREATED_AT, direction: DESC}) { nodes { createdAt } }
    openIssues: issues(states: OPEN) { totalCount }
    allIssues: issues { totalCount }
    newestIssue: issues(first: 1, orderBy: {field: CREATED_AT, direction: DESC}) { nodes { createdAt } }
    icon: object(expression: "HEAD:assets/app-icon/hicolor/64x64/apps") {
      ... on Tree { entries { name oid } }
    }
    recentOpen: issues(states: OPEN, first: 100, orderBy: {field: CREATED_AT, direction: DESC}) { nodes { ...I } }
    hotOpen: issues(states: OPEN, first: 30, orderBy: {field: COMMENTS, direction: DESC}) { nodes { ...I } }
    defaultBranchRef {
      name
      target {
        ... on Commit {
          all: history(first: 1) { totalCount nodes { committedDate } }
          {HISTORY}
        }
      }
    }
  }
  rateLimit { remaining resetAt }
}
fragment I on Issue {
  number
  title
  url
  createdAt
  updatedAt
  authorAssociation
  comments { totalCount }
  reactions { totalCount }
  labels(first: 10) { nodes { name } }
}
)";

/// Commits of the default branch since a release; variables "owner", "name", "tag",
/// "branch", "at".
inline constexpr std::string_view BUILD_LAG_QUERY = R"(
query($owner: String!, $name: String!, $tag: String!, $branch: String!, $at: GitTimestamp!) {
  repository(owner: $owner, name: $name) {
    ref(qualifiedName: $tag) { compare(headRef: $branch) { status aheadBy } }
    defaultBranchRef {
      target {
        ... on Commit {
          since: history(since: $at) { totalCount }
          before: history(until: $at, first: 1) { nodes { oid } }
        }
      }
    }
  }
}
)";

/// One page of the default branch's history; variables "owner", "name", "since", "after".
inline constexpr std::string_view HISTORY_QUERY = R"(
query($owner: String!, $name: String!, $since: GitTimestamp!, $after: String) {
  repository(owner: $owner, name: $name) {
    defaultBranchRef {
      target {
        ... on Commit {
          history(since: $since, first: 100, after: $after) {
            pageInfo { hasNextPage endCursor }
            nodes { oid committedDate author { email name user { login } } }
          }
        }
      }
    }
  }
}
)";

/// Opened and merged pull requests and opened issues, newest first, each connection
/// switched on by its flag; variables "owner", "name", "opened", "merged", "issues",
/// "openedAfter", "mergedAfter", "issuesAfter".
inline constexpr std::string_view ACTIVITY_QUERY = R"(
query($owner: String!, $name: String!, $opened: Boolean!, $merged: Boolean!, $issues: Boolean!,
      $openedAfter: String, $mergedAfter: String, $issuesAfter: String) {
  repository(owner: $owner, name: $name) {
    opened: pullRequests(first: 100, after: $openedAfter, orderBy: {field: CREATED_AT, direction: DESC}) @include(if: $opened) {
      pageInfo { hasNextPage endCursor }
      nodes { number createdAt }
    }
    merged: pullRequests(states: MERGED, first: 100, after: $mergedAfter, orderBy: {field: UPDATED_AT, direction: DESC}) @include(if: $merged) {
      pageInfo { hasNextPage endCursor }
      nodes { number updatedAt mergedAt }
    }
    issues: issues(first: 100, after: $issuesAfter, orderBy: {field: CREATED_AT, direction: DESC}) @include(if: $issues) {
      pageInfo { hasNextPage endCursor }
      nodes { number createdAt }
    }
  }
}
)";

/// A time as GraphQL variables and generated aliases carry it: UTC, whole seconds
/// (any fraction cut off), "Z" ("2024-05-01T12:00:00Z").
[[nodiscard]] std::string query_time_text(Time t);

/// One activity window of the statistics query: its alias key ("0".."6", or "r"),
/// its window id and its start.
struct WindowStart {
  std::string key;
  std::string id;
  Time start;
  bool operator==(const WindowStart&) const = default;
};

/// The `index`-th window of `WINDOWS`: key `index` in decimal, start `now` minus its minutes.
[[nodiscard]] WindowStart window_start(Time now, std::size_t index, const ActivityWindow& window);

/// The statistics query with aliases c0..c6 for the windows and cr for the latest
/// build when its time is known.
[[nodiscard]] std::string build_stats_query(Time now, OptTime latest_build_at);

}  // namespace mirel
