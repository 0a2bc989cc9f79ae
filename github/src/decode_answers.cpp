/*
 * Turns the nodes of GraphQL answers into typed records: open issues, pages of pull request and
 * issue dates, commits, the build lag and releases. Every field is read through the json_read
 * helpers, whose paths also accept a missing node, so an absent branch gives the helpers' empty
 * value rather than an error. A connection without a "nodes" array yields an empty list or page.
 */
#include "json_read.h"
#include "mirel/github/decode.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

using nlohmann::json;
namespace jr = json_read;

// "2024-05-01 12:34:56 UTC", the fraction kept as in the machine files.
std::string commit_key_time(Time t) {
  // Only the first "T" becomes a space and a single trailing "Z" is dropped, so any fraction of a
  // second stays in the text.
  std::string text = format_time(t);
  if (auto at = text.find('T'); at != std::string::npos) {
    text[at] = ' ';
  }
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
  }
  text += " UTC";
  return text;
}

// The first of: the author's user login, the author's non-empty email in lowercase, the author's
// name; nullopt when none can be read. Lowercasing makes two spellings of one address the same
// identity.
std::optional<std::string> commit_identity(const json& node) {
  const json* author = jr::at(node, {"author"});
  if (auto login = jr::text(jr::at(author, {"user", "login"}))) {
    return login;
  }
  if (auto email = jr::text(jr::at(author, {"email"})); email && !email->empty()) {
    return lowercase_text(*email);
  }
  return jr::text(jr::at(author, {"name"}));
}

}  // namespace

// One OpenIssue per node, in answer order; each missing field takes the helper's value for
// absence, and labels without a readable name are skipped.
std::vector<OpenIssue> decode_open_issues(const json& connection) {
  std::vector<OpenIssue> issues;
  const json* nodes = jr::at(connection, {"nodes"});
  if (nodes == nullptr || !nodes->is_array()) {
    return issues;
  }
  issues.reserve(nodes->size());
  for (const json& node : *nodes) {
    OpenIssue issue;
    issue.number = jr::count(jr::at(node, {"number"}));
    issue.title = jr::text_or_empty(jr::at(node, {"title"}));
    issue.url = jr::text_or_empty(jr::at(node, {"url"}));
    issue.created_at = jr::time(jr::at(node, {"createdAt"}));
    issue.updated_at = jr::time(jr::at(node, {"updatedAt"}));
    issue.comments = jr::count(jr::at(node, {"comments", "totalCount"}));
    issue.reactions = jr::count(jr::at(node, {"reactions", "totalCount"}));
    if (const json* labels = jr::at(node, {"labels", "nodes"}); labels && labels->is_array()) {
      for (const json& label : *labels) {
        if (auto name = jr::text(jr::at(label, {"name"}))) {
          issue.labels.push_back(std::move(*name));
        }
      }
    }
    issue.author_association = jr::text_or_empty(jr::at(node, {"authorAssociation"}));
    issues.push_back(std::move(issue));
  }
  return issues;
}

// Walks one page of a connection and records each node's number and its `value_key` date.
// `stopped` tells the caller that no later page is needed.
ActivityPage decode_activity_page(const json& connection, std::string_view sort_key,
                                  std::string_view value_key, Time since) {
  ActivityPage page;
  const json* nodes = jr::at(connection, {"nodes"});
  if (nodes == nullptr || !nodes->is_array()) {
    return page;
  }
  for (const json& node : *nodes) {
    // Nodes come newest first by the sort key, so the first older one ends the page.
    if (auto key_time = jr::time(jr::at(node, {sort_key})); key_time && *key_time < since) {
      page.stopped = true;
      break;
    }
    const auto number = jr::unsigned_number(jr::at(node, {"number"}));
    // Nodes without a readable unsigned number are skipped.
    if (!number) {
      continue;
    }
    // A missing or older value is not recorded but does not stop the page: with sort key updatedAt
    // and value mergedAt, a pull request updated after `since` but merged before it, or never
    // merged, is passed over.
    if (auto value = jr::time(jr::at(node, {value_key})); value && *value >= since) {
      page.items.emplace_back(*number, *value);
    }
  }
  return page;
}

// Needs both an identity and a committedDate. The key is the oid when present, else the time text
// and identity, such as "2024-05-01 12:34:56 UTC alice".
std::optional<CommitRecord> decode_commit(const json& node) {
  auto identity = commit_identity(node);
  if (!identity) {
    return std::nullopt;
  }
  const OptTime committed_at = jr::time(jr::at(node, {"committedDate"}));
  if (!committed_at) {
    return std::nullopt;
  }
  std::string key;
  if (auto oid = jr::text(jr::at(node, {"oid"}))) {
    key = std::move(*oid);
  } else {
    key = commit_key_time(*committed_at) + " " + *identity;
  }
  return CommitRecord{std::move(key), std::move(*identity), *committed_at};
}

// Nodes that decode_commit rejects are dropped without error.
std::vector<CommitRecord> decode_commits(const json& history) {
  std::vector<CommitRecord> commits;
  const json* nodes = jr::at(history, {"nodes"});
  if (nodes == nullptr || !nodes->is_array()) {
    return commits;
  }
  commits.reserve(nodes->size());
  for (const json& node : *nodes) {
    if (auto commit = decode_commit(node)) {
      commits.push_back(std::move(*commit));
    }
  }
  return commits;
}

// The comparison against the release tag comes first. AHEAD or IDENTICAL gives an Exact lag
// carrying the tag's oid; any other status gives a Branched lag without an oid. Without a readable
// comparison, the default branch's commit count since the release date gives a ByDate lag with the
// oid of the first "before" node; with no branch target there is no lag.
std::optional<BuildLag> decode_build_lag(const json& data,
                                         const std::optional<std::string>& tag_commit_oid) {
  const json* repository = jr::at(data, {"repository"});
  const json* compare = jr::at(repository, {"ref", "compare"});
  const auto ahead_by = jr::unsigned_number(jr::at(compare, {"aheadBy"}));
  const auto status = jr::text(jr::at(compare, {"status"}));
  if (ahead_by && status) {
    // AHEAD or IDENTICAL: the default branch contains the release's commit.
    if (*status == "AHEAD" || *status == "IDENTICAL") {
      return BuildLag{*ahead_by, BuildLagBasis::Exact, tag_commit_oid};
    }
    return BuildLag{*ahead_by, BuildLagBasis::Branched, std::nullopt};
  }
  const json* target = jr::at(repository, {"defaultBranchRef", "target"});
  if (target == nullptr) {
    return std::nullopt;
  }
  return BuildLag{
      jr::count(jr::at(target, {"since", "totalCount"})),
      BuildLagBasis::ByDate,
      jr::text(jr::at(jr::first(jr::at(target, {"before", "nodes"})), {"oid"})),
  };
}

// A node that is not an object gives a default Release, which decode_releases still appends.
Release decode_release(const json& node) {
  Release release;
  if (!node.is_object()) {
    return release;
  }
  release.tag_name = jr::text_or_empty(jr::at(node, {"tagName"}));
  release.draft = jr::flag(jr::at(node, {"isDraft"}));
  release.prerelease = jr::flag(jr::at(node, {"isPrerelease"}));
  release.published_at = jr::time(jr::at(node, {"publishedAt"}));
  release.created_at = jr::time(jr::at(node, {"createdAt"}));
  release.tag_commit_oid = jr::text(jr::at(node, {"tagCommit", "oid"}));
  release.tag_committed_at = jr::time(jr::at(node, {"tagCommit", "committedDate"}));
  if (const json* assets = jr::at(node, {"releaseAssets", "nodes"}); assets && assets->is_array()) {
    release.assets.reserve(assets->size());
    for (const json& asset : *assets) {
      release.assets.push_back(ReleaseAsset{
          jr::text_or_empty(jr::at(asset, {"name"})),
          jr::count(jr::at(asset, {"downloadCount"})),
      });
    }
  }
  return release;
}

std::vector<Release> decode_releases(const json& connection) {
  std::vector<Release> releases;
  const json* nodes = jr::at(connection, {"nodes"});
  if (nodes == nullptr || !nodes->is_array()) {
    return releases;
  }
  releases.reserve(nodes->size());
  for (const json& node : *nodes) {
    releases.push_back(decode_release(node));
  }
  return releases;
}

}  // namespace mirel
