/*
 * Turns a Snapshot into JSON text, working as the reverse of the snapshot reader. Each write
 * function opens an object, emits its members in the order of the reader's field lists and then
 * closes it, all into one JsonWriter that collects the text. Absent optional records such as stats
 * and since_build are written as an explicit null, so the key is always present. snapshot_to_json
 * and snapshot_to_json_pretty differ only in the writer's style.
 */
#include <string>

#include "mirel/json_writer.h"
#include "mirel/snapshot.h"

namespace mirel {

namespace {

void write_activity(JsonWriter& w, const Activity& a) {
  w.begin_object();
  w.member("commits", a.commits);
  w.member("prs_opened", a.prs_opened);
  w.member("prs_merged", a.prs_merged);
  w.member("issues_opened", a.issues_opened);
  w.member("people", a.people);
  w.end_object();
}

// The basis is written as its build_lag_basis_name text, the same text read_basis matches when the
// file is read back.
void write_build_lag(JsonWriter& w, const BuildLag& lag) {
  w.begin_object();
  w.member("commits", lag.commits);
  w.member("basis", build_lag_basis_name(lag.basis));
  w.member("from_sha", lag.from_sha);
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
  w.member("number", issue.number);
  w.member("title", issue.title);
  w.member("url", issue.url);
  w.member("created_at", issue.created_at);
  w.member("updated_at", issue.updated_at);
  w.member("comments", issue.comments);
  w.member("reactions", issue.reactions);
  // The string arrays are written as a key followed by write_strings, keeping labels between
  // reactions and score as the reader's field list orders them.
  w.key("labels");
  write_strings(w, issue.labels);
  w.member("score", issue.score);
  w.member("critical", issue.critical);
  w.key("reasons");
  write_strings(w, issue.reasons);
  w.end_object();
}

void write_repo_stats(JsonWriter& w, const RepoStats& s) {
  w.begin_object();
  w.member("open_prs", s.open_prs);
  w.member("open_issues", s.open_issues);
  w.member("last_commit_at", s.last_commit_at);
  w.member("last_issue_at", s.last_issue_at);
  w.member("oldest_open_pr_at", s.oldest_open_pr_at);
  w.member("newest_pr_at", s.newest_pr_at);
  w.key("recent");
  w.begin_object();
  // std::map iterates in ascending byte order, the order the ids are written in.
  for (const auto& [id, activity] : s.recent) {
    w.key(id);
    write_activity(w, activity);
  }
  w.end_object();
  w.member("latest_build", s.latest_build);
  w.member("latest_build_at", s.latest_build_at);
  w.member("latest_build_prerelease", s.latest_build_prerelease);
  w.member("latest_build_sha", s.latest_build_sha);
  // An empty since_build still gets its key, followed by null, and the reader takes that null back
  // as an empty optional.
  w.key("since_build");
  if (s.since_build) {
    write_build_lag(w, *s.since_build);
  } else {
    w.null();
  }
  w.member("latest_build_downloads", s.latest_build_downloads);
  w.member("downloads_total", s.downloads_total);
  w.member("urgency", s.urgency);
  w.member("critical_issues", s.critical_issues);
  w.key("urgent");
  // Urgent issues keep their vector order, and each becomes one object of eleven members.
  w.begin_array();
  for (const auto& issue : s.urgent) {
    write_urgent_issue(w, issue);
  }
  w.end_array();
  w.member("icon_oid", s.icon_oid);
  w.end_object();
}

void write_repo_entry(JsonWriter& w, const RepoEntry& e) {
  w.begin_object();
  w.member("repo", e.repo);
  // A missing stats record becomes an explicit null rather than a missing key.
  w.key("stats");
  if (e.stats) {
    write_repo_stats(w, *e.stats);
  } else {
    w.null();
  }
  w.member("fetched_at", e.fetched_at);
  w.member("last_attempt_at", e.last_attempt_at);
  w.member("error", e.error);
  w.member("inaccessible", e.inaccessible);
  w.member("icon", e.icon);
  w.member("icon_oid", e.icon_oid);
  w.end_object();
}

// Each begin call must be matched by its end before take returns the text.
std::string write_snapshot(const Snapshot& s, JsonWriter::Style style) {
  JsonWriter w(style);
  w.begin_object();
  w.key("repos");
  w.begin_array();
  for (const auto& entry : s.repos) {
    write_repo_entry(w, entry);
  }
  w.end_array();
  w.member("last_full_refresh_at", s.last_full_refresh_at);
  w.member("refreshing", s.refreshing);
  w.member("next_refresh_at", s.next_refresh_at);
  w.member("poll_secs", s.poll_secs);
  w.member("stale_after_secs", s.stale_after_secs);
  write_rate_limit_remaining(w, s.rate_limit_remaining);
  w.member("error", s.error);
  w.end_object();
  return w.take();
}

}  // namespace

// The compact form, which is the one save_snapshot writes to disk.
std::string snapshot_to_json(const Snapshot& snapshot) {
  return write_snapshot(snapshot, JsonWriter::Style::Compact);
}

// The same members and order as the compact form, laid out indented.
std::string snapshot_to_json_pretty(const Snapshot& snapshot) {
  return write_snapshot(snapshot, JsonWriter::Style::Indented);
}

}  // namespace mirel
