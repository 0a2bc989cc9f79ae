#pragma once
// A repository as the tests imagine it on GitHub, and the GraphQL "data" objects and
// REST bodies GitHub would answer about it. Pure: no HTTP, no clock.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/time.h"

namespace mirel::testing {

struct FakeAsset {
  std::string name;
  std::uint64_t download_count = 0;
};

/// How the release's tag compares with the default branch in the build-lag query.
enum class FakeTagRef {
  OnBranch,  // "AHEAD"/"IDENTICAL", ahead by the branch commits after the tag commit
  Diverged,  // "DIVERGED", ahead by `diverged_ahead_by`
  Missing,   // the tag ref is null
};

struct FakeRelease {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;
  OptTime published_at;
  Time created_at;
  std::optional<std::string> tag_commit_oid;
  OptTime tag_committed_at;
  std::vector<FakeAsset> assets;
  FakeTagRef tag_ref = FakeTagRef::OnBranch;
  std::uint64_t diverged_ahead_by = 0;
};

/// A commit on the default branch; an absent login gives a null "user".
struct FakeCommit {
  std::string oid;
  Time committed_at;
  std::optional<std::string> login;
  std::string email;
  std::string name;
};

struct FakePull {
  std::uint64_t number = 0;
  Time created_at;
  Time updated_at;
  OptTime merged_at;
  bool open = true;
};

struct FakeIssue {
  std::uint64_t number = 0;
  std::string title;
  Time created_at;
  Time updated_at;
  bool open = true;
  std::vector<std::string> labels;
  std::string author_association = "NONE";
  std::uint64_t comments = 0;
  std::uint64_t reactions = 0;
};

struct FakeIconEntry {
  std::string name;
  std::optional<std::string> oid;
};

struct FakeRepo {
  std::string owner = "octo";
  std::string name = "demo";
  /// Empty: the repository has no default branch (no commits yet).
  std::string default_branch = "main";
  std::vector<FakeRelease> releases;  // any order; answered newest created first
  std::vector<FakeCommit> commits;    // any order; answered newest committed first
  std::vector<FakePull> pulls;
  std::vector<FakeIssue> issues;
  /// Elements of the REST contributors answer, as GitHub gives them.
  std::vector<nlohmann::json> contributors;
  /// Entries of the icon folder; absent when the folder does not exist.
  std::optional<std::vector<FakeIconEntry>> icon_entries;
  /// Blob object id -> base64 content (GitHub breaks it into lines).
  std::map<std::string, std::string> blobs;
  std::uint64_t rate_limit_remaining = 4999;
  Time rate_limit_reset_at;
};

/// Which of the client's five documents a query text is.
enum class FakeQuery { Releases, Stats, BuildLag, History, Activity, Unknown };

[[nodiscard]] FakeQuery classify_query(std::string_view query);

/// The "data" objects. Page sizes, cursors ("after", "endCursor", "hasNextPage"),
/// "since"/"at" and the @include flags are honoured as GitHub does.
[[nodiscard]] nlohmann::json answer_releases(const FakeRepo& repo, const nlohmann::json& variables);
/// Reads the generated window aliases ("cN: history(since: \"...\")") from the text.
[[nodiscard]] nlohmann::json answer_stats(const FakeRepo& repo, std::string_view query,
                                          const nlohmann::json& variables);
[[nodiscard]] nlohmann::json answer_build_lag(const FakeRepo& repo,
                                              const nlohmann::json& variables);
[[nodiscard]] nlohmann::json answer_history(const FakeRepo& repo, const nlohmann::json& variables);
[[nodiscard]] nlohmann::json answer_activity(const FakeRepo& repo, const nlohmann::json& variables);

/// Dispatches on `classify_query`; an unknown document gives null.
[[nodiscard]] nlohmann::json answer_graphql(const FakeRepo& repo, std::string_view query,
                                            const nlohmann::json& variables);

/// One REST contributors page (1-based), `per_page` elements at most.
[[nodiscard]] nlohmann::json answer_contributors(const FakeRepo& repo, std::uint64_t page,
                                                 std::uint64_t per_page);

/// The REST blob answer, or nothing for an unknown object id.
[[nodiscard]] std::optional<nlohmann::json> answer_blob(const FakeRepo& repo, std::string_view oid);

/// Sizes of a generated repository; everything recent is spread over `recent_secs`
/// before `now`.
struct BigRepoShape {
  std::size_t releases = 300;
  std::size_t commits = 5000;
  std::size_t pulls = 2000;
  std::size_t issues = 2000;
  std::size_t contributors = 150;
  std::int64_t recent_secs = 7 * 24 * 3600;
  std::uint64_t seed = 42;
};

/// A quiet repository's shape: a light history spread over the past month.
inline constexpr BigRepoShape QUIET_REPO_SHAPE{.releases = 50,
                                               .commits = 40,
                                               .pulls = 30,
                                               .issues = 30,
                                               .contributors = 60,
                                               .recent_secs = 30 * 24 * 3600};

/// A large, deterministic repository: releases spread over the past years (the newest
/// tagged at a commit of the default branch), commits and activity in the recent past.
[[nodiscard]] FakeRepo make_big_repo(Time now, const BigRepoShape& shape = {});

}  // namespace mirel::testing
