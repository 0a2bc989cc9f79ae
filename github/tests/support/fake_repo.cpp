/*
 * Builds the GraphQL "data" objects and REST bodies for a FakeRepo, and generates large seeded
 * repositories for benchmarks. Each answer function picks items with select, which returns
 * pointers into the repo sorted into answer order, then cuts one page with page; the page's cursor
 * is the offset into that sorted list. classify_query finds which document a query text is by
 * fixed substrings, and answer_graphql sends it to the matching answer. The answers only read the
 * repo: the pointers they hold stay valid only while the FakeRepo is unchanged during the call.
 */
#include "fake_repo.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <regex>

namespace mirel::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A cursor is this prefix and a decimal offset into the sorted list; "cursor:150" resumes at the
// 151st item.
constexpr std::string_view kCursorPrefix = "cursor:";

// Falls back to offset 0, the first page, when the variable is absent, not a string or lacks the
// prefix. A failed from_chars leaves offset at 0, and text after the digits is ignored.
std::size_t cursor_offset(const json& variables, const char* name) {
  auto it = variables.find(name);
  if (it == variables.end() || !it->is_string()) {
    return 0;
  }
  std::string_view text = it->get_ref<const std::string&>();
  if (!text.starts_with(kCursorPrefix)) {
    return 0;
  }
  text.remove_prefix(kCursorPrefix.size());
  std::size_t offset = 0;
  std::from_chars(text.data(), text.data() + text.size(), offset);
  return offset;
}

// One page of `items` (already in answer order) from the cursor in `variables`.
template <class T, class ToNode>
json page(const std::vector<const T*>& items, const json& variables, const char* after,
          std::size_t first, ToNode to_node) {
  // begin is clamped, so a cursor past the end gives an empty page rather than out-of-range reads.
  // Example: 120 items, first 50, "cursor:100" gives items 100 to 119, hasNextPage false,
  // endCursor "cursor:120".
  const std::size_t begin = std::min(cursor_offset(variables, after), items.size());
  const std::size_t end = std::min(begin + first, items.size());
  json nodes = json::array();
  for (std::size_t i = begin; i < end; ++i) {
    nodes.push_back(to_node(*items[i]));
  }
  json info = {{"hasNextPage", end < items.size()}, {"endCursor", nullptr}};
  // An empty page keeps endCursor null.
  if (end > begin) {
    info["endCursor"] = std::string(kCursorPrefix) + std::to_string(end);
  }
  return {{"pageInfo", info}, {"nodes", std::move(nodes)}};
}

// Returns pointers into `all`, so the result must not outlive changes to that vector. stable_sort
// keeps stored order among items that compare equal, so equal timestamps answer in insertion
// order.
template <class T, class Keep, class Newer>
std::vector<const T*> select(const std::vector<T>& all, Keep keep, Newer comes_first) {
  std::vector<const T*> out;
  for (const T& item : all) {
    if (keep(item)) {
      out.push_back(&item);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](const T* a, const T* b) { return comes_first(*a, *b); });
  return out;
}

// Absent or non-string variables give no time; otherwise the result is whatever parse_time makes
// of the text.
OptTime time_variable(const json& variables, const char* name) {
  auto it = variables.find(name);
  if (it == variables.end() || !it->is_string()) {
    return std::nullopt;
  }
  return parse_time(it->get_ref<const std::string&>());
}

json time_or_null(const OptTime& t) { return t ? json(format_time(*t)) : json(nullptr); }

// All commits count as on the default branch; the index in this list is the number of newer
// commits, which answer_build_lag uses as aheadBy.
std::vector<const FakeCommit*> history_newest_first(const FakeRepo& repo) {
  return select(
      repo.commits, [](const FakeCommit&) { return true; },
      [](const FakeCommit& a, const FakeCommit& b) { return a.committed_at > b.committed_at; });
}

// Inclusive: a commit made exactly at `since` counts.
std::uint64_t commits_since(const FakeRepo& repo, Time since) {
  return static_cast<std::uint64_t>(
      std::count_if(repo.commits.begin(), repo.commits.end(),
                    [&](const FakeCommit& c) { return c.committed_at >= since; }));
}

json issue_node(const FakeRepo& repo, const FakeIssue& issue) {
  json labels = json::array();
  // Only the first ten labels are answered.
  for (std::size_t i = 0; i < issue.labels.size() && i < 10; ++i) {
    labels.push_back({{"name", issue.labels[i]}});
  }
  return {
      {"number", issue.number},
      {"title", issue.title},
      {"url", "https://github.com/" + repo.owner + "/" + repo.name + "/issues/" +
                  std::to_string(issue.number)},
      {"createdAt", format_time(issue.created_at)},
      {"updatedAt", format_time(issue.updated_at)},
      {"authorAssociation", issue.author_association},
      {"comments", {{"totalCount", issue.comments}}},
      {"reactions", {{"totalCount", issue.reactions}}},
      {"labels", {{"nodes", labels}}},
  };
}

// `pulls` must already be sorted; the node is the front element, and an empty list gives no nodes.
json created_node(const std::vector<const FakePull*>& pulls) {
  json nodes = json::array();
  if (!pulls.empty()) {
    nodes.push_back({{"createdAt", format_time(pulls.front()->created_at)}});
  }
  return {{"nodes", nodes}};
}

template <class T>
std::uint64_t count_if_of(const std::vector<T>& items, auto keep) {
  return static_cast<std::uint64_t>(std::count_if(items.begin(), items.end(), keep));
}

}  // namespace

// Checks run in this order and the first match wins, so a text with both "releases(first: 50" and
// "openPrs:" counts as Releases. The substrings must match byte for byte, including spaces.
FakeQuery classify_query(std::string_view query) {
  if (query.find("releases(first: 50") != std::string_view::npos) {
    return FakeQuery::Releases;
  }
  if (query.find("openPrs:") != std::string_view::npos) {
    return FakeQuery::Stats;
  }
  if (query.find("compare(headRef:") != std::string_view::npos) {
    return FakeQuery::BuildLag;
  }
  if (query.find("opened: pullRequests") != std::string_view::npos) {
    return FakeQuery::Activity;
  }
  if (query.find("history(since: $since") != std::string_view::npos) {
    return FakeQuery::History;
  }
  return FakeQuery::Unknown;
}

json answer_releases(const FakeRepo& repo, const json& variables) {
  // Newest created first, pages of 50 on the "after" variable.
  auto releases = select(
      repo.releases, [](const FakeRelease&) { return true; },
      [](const FakeRelease& a, const FakeRelease& b) { return a.created_at > b.created_at; });
  json connection = page(releases, variables, "after", 50, [](const FakeRelease& r) {
    json assets = json::array();
    // Assets are capped at 100 per release.
    for (std::size_t i = 0; i < r.assets.size() && i < 100; ++i) {
      assets.push_back({{"name", r.assets[i].name}, {"downloadCount", r.assets[i].download_count}});
    }
    // tagCommit is null without an oid; with an oid but no tag time, committedDate is null.
    json tag_commit = nullptr;
    if (r.tag_commit_oid) {
      tag_commit = {{"oid", *r.tag_commit_oid},
                    {"committedDate", time_or_null(r.tag_committed_at)}};
    }
    return json{
        {"tagName", r.tag_name},
        {"isDraft", r.draft},
        {"isPrerelease", r.prerelease},
        {"publishedAt", time_or_null(r.published_at)},
        {"createdAt", format_time(r.created_at)},
        {"tagCommit", tag_commit},
        {"releaseAssets", {{"nodes", assets}}},
    };
  });
  return {{"repository", {{"releases", std::move(connection)}}}};
}

// Variables are not read; everything comes from the repo and, for the commit windows, the query
// text itself.
json answer_stats(const FakeRepo& repo, std::string_view query, const json& /*variables*/) {
  json repository;
  // Oldest first, so created_node gives the oldest open pull request.
  auto open_pulls = select(
      repo.pulls, [](const FakePull& p) { return p.open; },
      [](const FakePull& a, const FakePull& b) { return a.created_at < b.created_at; });
  auto pulls_newest = select(
      repo.pulls, [](const FakePull&) { return true; },
      [](const FakePull& a, const FakePull& b) { return a.created_at > b.created_at; });
  repository["openPrs"] = {{"totalCount", open_pulls.size()}};
  repository["allPrs"] = {{"totalCount", repo.pulls.size()}};
  repository["mergedPrs"] = {{"totalCount", count_if_of(repo.pulls, [](const FakePull& p) {
                                return p.merged_at.has_value();
                              })}};
  repository["oldestOpenPr"] = created_node(open_pulls);
  repository["newestPr"] = created_node(pulls_newest);

  auto issues_newest = select(
      repo.issues, [](const FakeIssue&) { return true; },
      [](const FakeIssue& a, const FakeIssue& b) { return a.created_at > b.created_at; });
  repository["openIssues"] = {
      {"totalCount", count_if_of(repo.issues, [](const FakeIssue& i) { return i.open; })}};
  repository["allIssues"] = {{"totalCount", repo.issues.size()}};
  json newest_issue = json::array();
  if (!issues_newest.empty()) {
    newest_issue.push_back({{"createdAt", format_time(issues_newest.front()->created_at)}});
  }
  repository["newestIssue"] = {{"nodes", newest_issue}};

  // A missing icon folder gives a null "icon"; an entry without an oid gives a null "oid".
  if (repo.icon_entries) {
    json entries = json::array();
    for (const FakeIconEntry& entry : *repo.icon_entries) {
      entries.push_back(
          {{"name", entry.name}, {"oid", entry.oid ? json(*entry.oid) : json(nullptr)}});
    }
    repository["icon"] = {{"entries", entries}};
  } else {
    repository["icon"] = nullptr;
  }

  // Sorts open issues by `comes_first` and keeps the first `first`. recentOpen takes the 100
  // newest; hotOpen takes the 30 with most comments, ties in stored order.
  auto issue_nodes = [&](auto comes_first, std::size_t first) {
    auto open = select(
        repo.issues, [](const FakeIssue& i) { return i.open; }, comes_first);
    json nodes = json::array();
    for (std::size_t i = 0; i < open.size() && i < first; ++i) {
      nodes.push_back(issue_node(repo, *open[i]));
    }
    return json{{"nodes", nodes}};
  };
  repository["recentOpen"] = issue_nodes(
      [](const FakeIssue& a, const FakeIssue& b) { return a.created_at > b.created_at; }, 100);
  repository["hotOpen"] = issue_nodes(
      [](const FakeIssue& a, const FakeIssue& b) { return a.comments > b.comments; }, 30);

  // Without a default branch the whole ref is null, window aliases included.
  if (repo.default_branch.empty()) {
    repository["defaultBranchRef"] = nullptr;
  } else {
    auto history = history_newest_first(repo);
    json last = json::array();
    if (!history.empty()) {
      last.push_back({{"committedDate", format_time(history.front()->committed_at)}});
    }
    json target = {{"all", {{"totalCount", history.size()}, {"nodes", last}}}};
    // Matches aliases such as `c3: history(since: "...") { totalCount }` and the `cr:` form; group
    // 1 names the alias and group 2 is the time. An alias with other spacing is not matched and
    // gets no field.
    static const std::regex alias(
        R"re(c([0-9]+|r): history\(since: "([^"]+)"\) \{ totalCount \})re");
    const std::string text(query);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), alias);
         it != std::sregex_iterator(); ++it) {
      // A time parse_time cannot read gives a count of 0 rather than an error.
      const OptTime since = parse_time((*it)[2].str());
      target["c" + (*it)[1].str()] = {{"totalCount", since ? commits_since(repo, *since) : 0}};
    }
    repository["defaultBranchRef"] = {{"name", repo.default_branch}, {"target", target}};
  }

  // rateLimit comes from the repo fields, so a test sets it directly.
  return {
      {"repository", repository},
      {"rateLimit",
       {{"remaining", repo.rate_limit_remaining},
        {"resetAt", format_time(repo.rate_limit_reset_at)}}},
  };
}

json answer_build_lag(const FakeRepo& repo, const json& variables) {
  // The tag variable is expected as "refs/tags/<name>"; with no match `ref` stays null.
  const std::string tag = variables.value("tag", std::string());
  const OptTime at = time_variable(variables, "at");
  const auto history = history_newest_first(repo);

  json ref = nullptr;
  for (const FakeRelease& release : repo.releases) {
    // The first release with that tag name and a present ref decides; Missing tags are skipped, so
    // such a tag yields a null ref.
    if (tag != "refs/tags/" + release.tag_name || release.tag_ref == FakeTagRef::Missing) {
      continue;
    }
    auto on_branch = std::find_if(history.begin(), history.end(), [&](const FakeCommit* c) {
      return release.tag_commit_oid && c->oid == *release.tag_commit_oid;
    });
    // ahead is the count of branch commits newer than the tag commit: index 0 gives IDENTICAL,
    // index 3 gives AHEAD by 3. An OnBranch release whose oid is absent or not in the history
    // falls through to DIVERGED with diverged_ahead_by.
    if (release.tag_ref == FakeTagRef::OnBranch && on_branch != history.end()) {
      const auto ahead = static_cast<std::uint64_t>(on_branch - history.begin());
      ref = {{"compare", {{"status", ahead == 0 ? "IDENTICAL" : "AHEAD"}, {"aheadBy", ahead}}}};
    } else {
      ref = {{"compare", {{"status", "DIVERGED"}, {"aheadBy", release.diverged_ahead_by}}}};
    }
    break;
  }

  json default_branch = nullptr;
  if (!repo.default_branch.empty()) {
    json before = json::array();
    // "before" holds the newest commit at or before `at`; without `at`, or with none that old, it
    // stays empty.
    if (at) {
      auto newest_before = std::find_if(history.begin(), history.end(), [&](const FakeCommit* c) {
        return c->committed_at <= *at;
      });
      if (newest_before != history.end()) {
        before.push_back({{"oid", (*newest_before)->oid}});
      }
    }
    // Without `at` the "since" count is every commit.
    default_branch = {{"target",
                       {{"since", {{"totalCount", at ? commits_since(repo, *at) : history.size()}}},
                        {"before", {{"nodes", before}}}}}};
  }
  return {{"repository", {{"ref", ref}, {"defaultBranchRef", default_branch}}}};
}

json answer_history(const FakeRepo& repo, const json& variables) {
  if (repo.default_branch.empty()) {
    return {{"repository", {{"defaultBranchRef", nullptr}}}};
  }
  // The since filter is inclusive; no since keeps every commit.
  const OptTime since = time_variable(variables, "since");
  auto commits = select(
      repo.commits, [&](const FakeCommit& c) { return !since || c.committed_at >= *since; },
      [](const FakeCommit& a, const FakeCommit& b) { return a.committed_at > b.committed_at; });
  json history = page(commits, variables, "after", 100, [](const FakeCommit& c) {
    // A commit without a login answers a null user, as GitHub does for unlinked authors.
    json user = c.login ? json{{"login", *c.login}} : json(nullptr);
    return json{
        {"oid", c.oid},
        {"committedDate", format_time(c.committed_at)},
        {"author", {{"email", c.email}, {"name", c.name}, {"user", user}}},
    };
  });
  return {{"repository", {{"defaultBranchRef", {{"target", {{"history", std::move(history)}}}}}}}};
}

json answer_activity(const FakeRepo& repo, const json& variables) {
  json repository = json::object();
  // Each connection appears only when its boolean flag is true, as the query's @include would do;
  // a missing flag counts as false.
  auto wanted = [&](const char* flag) { return variables.value(flag, false); };
  if (wanted("opened")) {
    auto pulls = select(
        repo.pulls, [](const FakePull&) { return true; },
        [](const FakePull& a, const FakePull& b) { return a.created_at > b.created_at; });
    // Each connection pages on its own cursor variable, so one can advance while the others
    // restart.
    repository["opened"] = page(pulls, variables, "openedAfter", 100, [](const FakePull& p) {
      return json{{"number", p.number}, {"createdAt", format_time(p.created_at)}};
    });
  }
  if (wanted("merged")) {
    auto pulls = select(
        repo.pulls, [](const FakePull& p) { return p.merged_at.has_value(); },
        [](const FakePull& a, const FakePull& b) { return a.updated_at > b.updated_at; });
    repository["merged"] = page(pulls, variables, "mergedAfter", 100, [](const FakePull& p) {
      return json{{"number", p.number},
                  {"updatedAt", format_time(p.updated_at)},
                  {"mergedAt", time_or_null(p.merged_at)}};
    });
  }
  if (wanted("issues")) {
    auto issues = select(
        repo.issues, [](const FakeIssue&) { return true; },
        [](const FakeIssue& a, const FakeIssue& b) { return a.created_at > b.created_at; });
    repository["issues"] = page(issues, variables, "issuesAfter", 100, [](const FakeIssue& i) {
      return json{{"number", i.number}, {"createdAt", format_time(i.created_at)}};
    });
  }
  return {{"repository", std::move(repository)}};
}

json answer_graphql(const FakeRepo& repo, std::string_view query, const json& variables) {
  switch (classify_query(query)) {
    case FakeQuery::Releases:
      return answer_releases(repo, variables);
    case FakeQuery::Stats:
      return answer_stats(repo, query, variables);
    case FakeQuery::BuildLag:
      return answer_build_lag(repo, variables);
    case FakeQuery::History:
      return answer_history(repo, variables);
    case FakeQuery::Activity:
      return answer_activity(repo, variables);
    case FakeQuery::Unknown:
      break;
  }
  // Unknown documents give null, which the caller turns into an error answer.
  return nullptr;
}

json answer_contributors(const FakeRepo& repo, std::uint64_t page_number, std::uint64_t per_page) {
  json out = json::array();
  // Pages are 1-based; page 0 gives an empty array.
  if (page_number == 0) {
    return out;
  }
  // Example: 150 contributors, per_page 100: page 2 covers indices 100 to 149 (50 elements), page
  // 3 is empty.
  const std::uint64_t begin = (page_number - 1) * per_page;
  for (std::uint64_t i = begin; i < repo.contributors.size() && i < begin + per_page; ++i) {
    out.push_back(repo.contributors[i]);
  }
  return out;
}

std::optional<json> answer_blob(const FakeRepo& repo, std::string_view oid) {
  auto it = repo.blobs.find(std::string(oid));
  if (it == repo.blobs.end()) {
    return std::nullopt;
  }
  // The stored base64 text goes out unchanged, line breaks and all, and sha echoes the map key.
  return json{{"sha", it->first}, {"encoding", "base64"}, {"content", it->second}};
}

FakeRepo make_big_repo(Time now, const BigRepoShape& shape) {
  // The seed is the only source of randomness, and every draw comes from this one engine, so
  // reordering or adding a below() call changes the whole generated repository for the same seed.
  std::mt19937_64 random(shape.seed);
  // Gives 0 to n-1, and 0 for n of zero or less, which keeps below(age) valid when age is 0.
  auto below = [&](std::int64_t n) {
    return n <= 0 ? 0 : static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
  };
  // Whole seconds keep every generated time a whole number of seconds from base.
  const Time base = std::chrono::floor<seconds>(now);
  // Builds a 40-digit hex id from the index and kind: each 16 digits spell out the 64-bit hash,
  // which is then stepped for the next 16. Within one program the same inputs give the same id.
  auto hex_id = [](std::string_view kind, std::size_t i) {
    std::string id = std::to_string(i) + std::string(kind);
    std::string oid(40, '0');
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t h = std::hash<std::string>{}(id);
    for (std::size_t k = 0; k < oid.size(); ++k) {
      oid[k] = digits[(h >> ((k % 16) * 4)) & 0xF];
      if (k % 16 == 15) {
        h = h * 6364136223846793005ULL + 1442695040888963407ULL;
      }
    }
    return oid;
  };

  FakeRepo repo;
  repo.owner = "big";
  repo.name = "repo";
  repo.rate_limit_reset_at = base + std::chrono::hours(1);

  for (std::size_t i = 0; i < shape.contributors; ++i) {
    // Every tenth contributor is anonymous: 150 contributors give 15 anonymous entries.
    if (i % 10 == 9) {
      repo.contributors.push_back(
          {{"email", "Anon" + std::to_string(i) + "@Example.com"}, {"type", "Anonymous"}});
    } else {
      repo.contributors.push_back({{"login", "user" + std::to_string(i)}, {"type", "User"}});
    }
  }

  for (std::size_t i = 0; i < shape.commits; ++i) {
    FakeCommit commit;
    commit.oid = hex_id("commit", i);
    // Commit times fall in the last recent_secs seconds before base, base included.
    commit.committed_at = base - seconds(below(shape.recent_secs));
    // Authors are drawn from 20 more indices than there are contributors, so some logins are not
    // in the contributors list; indices ending in 4 or 9 get no login and answer a null user.
    const std::size_t author =
        static_cast<std::size_t>(below(static_cast<std::int64_t>(shape.contributors + 20)));
    if (author % 5 == 4) {
      commit.email = "Dev" + std::to_string(author) + "@Example.com";
      commit.name = "Dev " + std::to_string(author);
    } else {
      commit.login = "user" + std::to_string(author);
      commit.email = "user" + std::to_string(author) + "@example.com";
      commit.name = "User " + std::to_string(author);
    }
    repo.commits.push_back(std::move(commit));
  }

  // Release i was created i * 3 days ago; the newest is tagged on the branch.
  const auto history = history_newest_first(repo);
  for (std::size_t i = 0; i < shape.releases; ++i) {
    FakeRelease release;
    // Names count down: with 300 releases, i = 0 is "v300.0.0", the newest.
    release.tag_name = "v" + std::to_string(shape.releases - i) + ".0.0";
    // Release i was created 72·i + 48 hours before base; e.g. i = 2 gives 192 hours.
    release.created_at = base - std::chrono::hours(72 * static_cast<std::int64_t>(i) + 48);
    release.published_at = release.created_at + std::chrono::minutes(5);
    release.draft = i % 50 == 7;
    release.prerelease = i % 10 == 3;
    // Only the newest release is tagged on the branch: at history[size/3], so with 5000 commits
    // build lag answers AHEAD by 1666. Its created time then follows the tagged commit.
    if (i == 0 && !history.empty()) {
      const FakeCommit* tagged = history[history.size() / 3];
      release.tag_commit_oid = tagged->oid;
      release.tag_committed_at = tagged->committed_at;
      release.created_at = tagged->committed_at;
      release.published_at = tagged->committed_at + std::chrono::minutes(5);
    } else {
      // Other releases get made-up tag commits outside the history and answer DIVERGED by 100 + i.
      release.tag_commit_oid = hex_id("tag", i);
      release.tag_committed_at = release.created_at - std::chrono::hours(1);
      release.tag_ref = FakeTagRef::Diverged;
      release.diverged_ahead_by = 100 + i;
    }
    release.assets = {
        {"app-" + release.tag_name + ".tar.gz", static_cast<std::uint64_t>(below(5000))},
        {"app-" + release.tag_name + ".zip", static_cast<std::uint64_t>(below(5000))},
        {"SHA256SUMS", static_cast<std::uint64_t>(below(50))},
    };
    repo.releases.push_back(std::move(release));
  }

  // Pull requests and issues share one numbering, as on GitHub.
  std::uint64_t number = 1;
  const std::int64_t activity_span = shape.recent_secs * 2;
  // number advances every pass, so pull requests and issues share the numbers 1 to pulls + issues.
  // Even passes make a pull while any remain; odd passes make an issue unless issues are used up.
  for (std::size_t i = 0; i < shape.pulls + shape.issues; ++i, ++number) {
    const Time created = base - seconds(below(activity_span));
    const bool pulls_left = repo.pulls.size() < shape.pulls;
    if (pulls_left && (i % 2 == 0 || repo.issues.size() >= shape.issues)) {
      FakePull pull;
      pull.number = number;
      pull.created_at = created;
      const std::int64_t age = std::chrono::duration_cast<seconds>(base - created).count();
      // About six in ten pulls are merged at a time between creation and base; the rest stay open
      // one time in three and are otherwise closed unmerged.
      if (below(10) < 6) {
        pull.merged_at = created + seconds(below(age));
        pull.open = false;
      } else {
        pull.open = below(3) == 0;
      }
      // updated_at lies up to 600 seconds after the merge or creation, capped at base so nothing
      // lies in the future.
      pull.updated_at = (pull.merged_at ? *pull.merged_at : created) + seconds(below(600));
      pull.updated_at = std::min(pull.updated_at, base);
      repo.pulls.push_back(pull);
    } else {
      static const std::vector<std::vector<std::string>> label_sets = {
          {},           {"bug"},      {"crash", "bug"}, {"enhancement"},
          {"question"}, {"security"}, {"duplicate"}};
      FakeIssue issue;
      issue.number = number;
      // Every thirteenth pass gets the same crash title, giving repeated titles to test against.
      issue.title = i % 13 == 0 ? "App crashes on start" : "Issue " + std::to_string(number);
      issue.created_at = created;
      issue.updated_at = std::min(base, created + seconds(below(86400)));
      issue.open = below(2) == 0;
      issue.labels =
          label_sets[static_cast<std::size_t>(below(static_cast<std::int64_t>(label_sets.size())))];
      issue.author_association = below(3) == 0 ? "MEMBER" : "NONE";
      issue.comments = static_cast<std::uint64_t>(below(40));
      issue.reactions = static_cast<std::uint64_t>(below(20));
      repo.issues.push_back(std::move(issue));
    }
  }

  // Both entries have ids, but only the png has a blob, so answer_blob gives nothing for the svg
  // id.
  repo.icon_entries =
      std::vector<FakeIconEntry>{{"app.svg", hex_id("svg", 0)}, {"app.png", hex_id("png", 0)}};
  repo.blobs[hex_id("png", 0)] =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\n+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n";
  return repo;
}

}  // namespace mirel::testing
