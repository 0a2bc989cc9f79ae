/*
 * Parses a snapshot's JSON text into a Snapshot one record at a time. read_snapshot parses the
 * document, then json::read_record_into checks each object against a RecordShape and passes every
 * member, with its index in that shape's field list, to a per-record member function. Each member
 * function switches on that index to choose a reader and the field to store into, so a field list
 * and its switch must stay in the same order, with the last field in the default case. Nested
 * records (repo entries, stats, build lags, urgent issues, activity) are read the same way, as
 * readers handed to json::read_array and json::read_optional, and a failing read's text becomes
 * the error.
 */
#include <array>
#include <string>

#include "mirel/json_reader.h"
#include "mirel/snapshot.h"

namespace mirel {

namespace {

using json::Field;
using json::RecordShape;
using json::store;
using json::Value;
using Status = Result<void, std::string>;

// Adapters that bind an element reader into json::read_optional or json::read_array, so each one
// can be handed on wherever a reader of a single Value is taken.
Result<OptTime, std::string> read_opt_time(const Value& v) {
  return json::read_optional(v, json::read_time);
}

Result<std::optional<std::string>, std::string> read_opt_string(const Value& v) {
  return json::read_optional(v, json::read_string);
}

Result<std::vector<std::string>, std::string> read_strings(const Value& v) {
  return json::read_array(v, json::read_string);
}

// The position of each name is the index that read_activity_member switches on; the writer emits
// the same names in the same order.
constexpr std::array<Field, 5> kActivityFields{{
    {"commits"},
    {"prs_opened"},
    {"prs_merged"},
    {"issues_opened"},
    {"people"},
}};
constexpr RecordShape kActivity{"struct Activity", kActivityFields};

// Every case stores a u64 read; the last field, people, is the default case.
Status read_activity_member(Activity& a, std::size_t i, const Value& m) {
  switch (i) {
    case 0:
      return store(a.commits, json::read_u64(m));
    case 1:
      return store(a.prs_opened, json::read_u64(m));
    case 2:
      return store(a.prs_merged, json::read_u64(m));
    case 3:
      return store(a.issues_opened, json::read_u64(m));
    default:
      return store(a.people, json::read_u64(m));
  }
}

Result<Activity, std::string> read_activity(const Value& v) {
  return json::read_record_into<Activity>(v, kActivity, read_activity_member);
}

// Accepts only a string exactly equal to the name build_lag_basis_name gives one of the three
// variants. For example "branched" yields BuildLagBasis::Branched, while "Branched" or a number is
// refused, with the value's position in the error.
Result<BuildLagBasis, std::string> read_basis(const Value& v) {
  if (v.kind != Value::Kind::String) {
    return fail(json::invalid_type(v, "variant identifier"));
  }
  for (const auto basis : {BuildLagBasis::Exact, BuildLagBasis::Branched, BuildLagBasis::ByDate}) {
    if (v.text == build_lag_basis_name(basis)) {
      return basis;
    }
  }
  return fail(json::error_at(
      "unknown variant `" + v.text + "`, expected one of `exact`, `branched`, `by_date`", v.at));
}

constexpr std::array<Field, 3> kBuildLagFields{{
    {"commits", true},
    {"basis", true},
    {"from_sha"},
}};
constexpr RecordShape kBuildLag{"struct BuildLag", kBuildLagFields, 3};

// Index 1 goes through read_basis, and from_sha, the last field, may be null.
Status read_build_lag_member(BuildLag& lag, std::size_t i, const Value& m) {
  switch (i) {
    case 0:
      return store(lag.commits, json::read_u64(m));
    case 1:
      return store(lag.basis, read_basis(m));
    default:
      return store(lag.from_sha, read_opt_string(m));
  }
}

Result<BuildLag, std::string> read_build_lag(const Value& v) {
  return json::read_record_into<BuildLag>(v, kBuildLag, read_build_lag_member);
}

// The two dates may be null, labels and reasons are arrays of strings, and score is read as a
// double.
constexpr std::array<Field, 11> kUrgentIssueFields{{
    {"number"},
    {"title"},
    {"url"},
    {"created_at"},
    {"updated_at"},
    {"comments"},
    {"reactions"},
    {"labels"},
    {"score"},
    {"critical"},
    {"reasons"},
}};
constexpr RecordShape kUrgentIssue{"struct UrgentIssue", kUrgentIssueFields};

// The case numbers follow kUrgentIssueFields, so inserting a field in the middle means renumbering
// every case after it.
Status read_urgent_issue_member(UrgentIssue& issue, std::size_t i, const Value& m) {
  switch (i) {
    case 0:
      return store(issue.number, json::read_u64(m));
    case 1:
      return store(issue.title, json::read_string(m));
    case 2:
      return store(issue.url, json::read_string(m));
    case 3:
      return store(issue.created_at, read_opt_time(m));
    case 4:
      return store(issue.updated_at, read_opt_time(m));
    case 5:
      return store(issue.comments, json::read_u64(m));
    case 6:
      return store(issue.reactions, json::read_u64(m));
    case 7:
      return store(issue.labels, read_strings(m));
    case 8:
      return store(issue.score, json::read_f64(m));
    case 9:
      return store(issue.critical, json::read_bool(m));
    default:
      return store(issue.reasons, read_strings(m));
  }
}

Result<UrgentIssue, std::string> read_urgent_issue(const Value& v) {
  return json::read_record_into<UrgentIssue>(v, kUrgentIssue, read_urgent_issue_member);
}

// Any id is accepted; a repeated id keeps its later value.
Result<std::map<std::string, Activity>, std::string> read_recent(const Value& v) {
  // Only a JSON object is taken. Each member's key is an id, its value must read as an Activity,
  // and the first value that fails ends the read with that value's error.
  if (v.kind != Value::Kind::Object) {
    return fail(json::invalid_type(v, "a map"));
  }
  std::map<std::string, Activity> recent;
  for (const auto& member : v.members) {
    auto activity = read_activity(member.value);
    if (!activity) {
      return fail(std::move(activity.error()));
    }
    recent.insert_or_assign(member.key, *activity);
  }
  return recent;
}

// Eighteen names whose positions are the case numbers in read_repo_stats_member; recent is an
// object of id to activity, and since_build is an object or null.
constexpr std::array<Field, 18> kRepoStatsFields{{
    {"open_prs"},
    {"open_issues"},
    {"last_commit_at"},
    {"last_issue_at"},
    {"oldest_open_pr_at"},
    {"newest_pr_at"},
    {"recent"},
    {"latest_build"},
    {"latest_build_at"},
    {"latest_build_prerelease"},
    {"latest_build_sha"},
    {"since_build"},
    {"latest_build_downloads"},
    {"downloads_total"},
    {"urgency"},
    {"critical_issues"},
    {"urgent"},
    {"icon_oid"},
}};
constexpr RecordShape kRepoStats{"struct RepoStats", kRepoStatsFields};

// Several members are nested reads: recent through read_recent, since_build as an optional build
// lag and urgent as an array of urgent issues.
Status read_repo_stats_member(RepoStats& s, std::size_t i, const Value& m) {
  switch (i) {
    case 0:
      return store(s.open_prs, json::read_u64(m));
    case 1:
      return store(s.open_issues, json::read_u64(m));
    case 2:
      return store(s.last_commit_at, read_opt_time(m));
    case 3:
      return store(s.last_issue_at, read_opt_time(m));
    case 4:
      return store(s.oldest_open_pr_at, read_opt_time(m));
    case 5:
      return store(s.newest_pr_at, read_opt_time(m));
    case 6:
      return store(s.recent, read_recent(m));
    case 7:
      return store(s.latest_build, read_opt_string(m));
    case 8:
      return store(s.latest_build_at, read_opt_time(m));
    case 9:
      return store(s.latest_build_prerelease, json::read_bool(m));
    case 10:
      return store(s.latest_build_sha, read_opt_string(m));
    case 11:
      return store(s.since_build, json::read_optional(m, read_build_lag));
    case 12:
      return store(s.latest_build_downloads, json::read_u64(m));
    case 13:
      return store(s.downloads_total, json::read_u64(m));
    case 14:
      return store(s.urgency, json::read_f64(m));
    case 15:
      return store(s.critical_issues, json::read_u64(m));
    case 16:
      return store(s.urgent, json::read_array(m, read_urgent_issue));
    default:
      return store(s.icon_oid, read_opt_string(m));
  }
}

Result<RepoStats, std::string> read_repo_stats(const Value& v) {
  return json::read_record_into<RepoStats>(v, kRepoStats, read_repo_stats_member);
}

// A repo entry's stats are optional, so an entry can be read without any statistics.
constexpr std::array<Field, 8> kRepoEntryFields{{
    {"repo"},
    {"stats"},
    {"fetched_at"},
    {"last_attempt_at"},
    {"error"},
    {"inaccessible"},
    {"icon"},
    {"icon_oid"},
}};
constexpr RecordShape kRepoEntry{"struct RepoEntry", kRepoEntryFields};

// icon_oid, the last field, is the default case; the stats record also carries an icon_oid of its
// own.
Status read_repo_entry_member(RepoEntry& e, std::size_t i, const Value& m) {
  switch (i) {
    case 0:
      return store(e.repo, json::read_string(m));
    case 1:
      return store(e.stats, json::read_optional(m, read_repo_stats));
    case 2:
      return store(e.fetched_at, read_opt_time(m));
    case 3:
      return store(e.last_attempt_at, read_opt_time(m));
    case 4:
      return store(e.error, read_opt_string(m));
    case 5:
      return store(e.inaccessible, json::read_bool(m));
    case 6:
      return store(e.icon, read_opt_string(m));
    default:
      return store(e.icon_oid, read_opt_string(m));
  }
}

Result<RepoEntry, std::string> read_repo_entry(const Value& v) {
  return json::read_record_into<RepoEntry>(v, kRepoEntry, read_repo_entry_member);
}

// The top-level record's field order, matched case for case by read_snapshot_member.
constexpr std::array<Field, 8> kSnapshotFields{{
    {"repos"},
    {"last_full_refresh_at"},
    {"refreshing"},
    {"next_refresh_at"},
    {"poll_secs"},
    {"stale_after_secs"},
    {"rate_limit_remaining"},
    {"error"},
}};
constexpr RecordShape kSnapshot{"struct Snapshot", kSnapshotFields};

Status read_snapshot_member(Snapshot& s, std::size_t i, const Value& m) {
  switch (i) {
    case 0:
      return store(s.repos, json::read_array(m, read_repo_entry));
    case 1:
      return store(s.last_full_refresh_at, read_opt_time(m));
    case 2:
      return store(s.refreshing, json::read_bool(m));
    case 3:
      return store(s.next_refresh_at, read_opt_time(m));
    case 4:
      return store(s.poll_secs, json::read_i64(m));
    case 5:
      return store(s.stale_after_secs, json::read_i64(m));
    case 6:
      // rate_limit_remaining is either null or an unsigned count.
      return store(s.rate_limit_remaining, json::read_optional(m, json::read_u64));
    default:
      return store(s.error, read_opt_string(m));
  }
}

}  // namespace

// A text that does not parse returns the parser's error unchanged; otherwise the whole document
// must be a Snapshot object.
Result<Snapshot, std::string> read_snapshot(std::string_view text) {
  auto document = json::parse(text);
  if (!document) {
    return fail(std::move(document.error()));
  }
  return json::read_record_into<Snapshot>(*document, kSnapshot, read_snapshot_member);
}

}  // namespace mirel
