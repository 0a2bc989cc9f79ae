#include <string>

#include "mirel/json_writer.h"
#include "mirel/snapshot.h"

namespace mirel {

namespace {

void write_activity(JsonWriter& w, const Activity& a) {
  w.begin_object();
  w.key("commits");
  w.value(a.commits);
  w.key("prs_opened");
  w.value(a.prs_opened);
  w.key("prs_merged");
  w.value(a.prs_merged);
  w.key("issues_opened");
  w.value(a.issues_opened);
  w.key("people");
  w.value(a.people);
  w.end_object();
}

void write_build_lag(JsonWriter& w, const BuildLag& lag) {
  w.begin_object();
  w.key("commits");
  w.value(lag.commits);
  w.key("basis");
  w.value(build_lag_basis_name(lag.basis));
  w.key("from_sha");
  w.value(lag.from_sha);
  w.end_object();
}

void write_strings(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) {
    w.value(text);
  }
  w.end_array();
}

void write_urgent_issue(JsonWriter& w, const UrgentIssue& issue) {
  w.begin_object();
  w.key("number");
  w.value(issue.number);
  w.key("title");
  w.value(issue.title);
  w.key("url");
  w.value(issue.url);
  w.key("created_at");
  w.value(issue.created_at);
  w.key("updated_at");
  w.value(issue.updated_at);
  w.key("comments");
  w.value(issue.comments);
  w.key("reactions");
  w.value(issue.reactions);
  w.key("labels");
  write_strings(w, issue.labels);
  w.key("score");
  w.value(issue.score);
  w.key("critical");
  w.value(issue.critical);
  w.key("reasons");
  write_strings(w, issue.reasons);
  w.end_object();
}

void write_repo_stats(JsonWriter& w, const RepoStats& s) {
  w.begin_object();
  w.key("open_prs");
  w.value(s.open_prs);
  w.key("open_issues");
  w.value(s.open_issues);
  w.key("last_commit_at");
  w.value(s.last_commit_at);
  w.key("last_issue_at");
  w.value(s.last_issue_at);
  w.key("oldest_open_pr_at");
  w.value(s.oldest_open_pr_at);
  w.key("newest_pr_at");
  w.value(s.newest_pr_at);
  w.key("recent");
  w.begin_object();
  // std::map iterates in ascending byte order, the order the ids are written in.
  for (const auto& [id, activity] : s.recent) {
    w.key(id);
    write_activity(w, activity);
  }
  w.end_object();
  w.key("latest_build");
  w.value(s.latest_build);
  w.key("latest_build_at");
  w.value(s.latest_build_at);
  w.key("latest_build_prerelease");
  w.value(s.latest_build_prerelease);
  w.key("latest_build_sha");
  w.value(s.latest_build_sha);
  w.key("since_build");
  if (s.since_build) {
    write_build_lag(w, *s.since_build);
  } else {
    w.null();
  }
  w.key("latest_build_downloads");
  w.value(s.latest_build_downloads);
  w.key("downloads_total");
  w.value(s.downloads_total);
  w.key("urgency");
  w.value(s.urgency);
  w.key("critical_issues");
  w.value(s.critical_issues);
  w.key("urgent");
  w.begin_array();
  for (const auto& issue : s.urgent) {
    write_urgent_issue(w, issue);
  }
  w.end_array();
  w.key("icon_oid");
  w.value(s.icon_oid);
  w.end_object();
}

void write_repo_entry(JsonWriter& w, const RepoEntry& e) {
  w.begin_object();
  w.key("repo");
  w.value(e.repo);
  w.key("stats");
  if (e.stats) {
    write_repo_stats(w, *e.stats);
  } else {
    w.null();
  }
  w.key("fetched_at");
  w.value(e.fetched_at);
  w.key("last_attempt_at");
  w.value(e.last_attempt_at);
  w.key("error");
  w.value(e.error);
  w.key("inaccessible");
  w.value(e.inaccessible);
  w.key("icon");
  w.value(e.icon);
  w.key("icon_oid");
  w.value(e.icon_oid);
  w.end_object();
}

std::string write_snapshot(const Snapshot& s, JsonWriter::Style style) {
  JsonWriter w(style);
  w.begin_object();
  w.key("repos");
  w.begin_array();
  for (const auto& entry : s.repos) {
    write_repo_entry(w, entry);
  }
  w.end_array();
  w.key("last_full_refresh_at");
  w.value(s.last_full_refresh_at);
  w.key("refreshing");
  w.value(s.refreshing);
  w.key("next_refresh_at");
  w.value(s.next_refresh_at);
  w.key("poll_secs");
  w.value(s.poll_secs);
  w.key("stale_after_secs");
  w.value(s.stale_after_secs);
  write_rate_limit_remaining(w, s.rate_limit_remaining);
  w.key("error");
  w.value(s.error);
  w.end_object();
  return w.take();
}

}  // namespace

std::string snapshot_to_json(const Snapshot& snapshot) {
  return write_snapshot(snapshot, JsonWriter::Style::Compact);
}

std::string snapshot_to_json_pretty(const Snapshot& snapshot) {
  return write_snapshot(snapshot, JsonWriter::Style::Indented);
}

}  // namespace mirel
