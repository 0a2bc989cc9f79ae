/*
 * Tests the fetch command's entry point `fetch_main` and its argument parser by running them
 * against a scripted `RepoSource` that answers from maps and records every call it gets. The
 * `FetchRun` fixture wires a `FetchEnv` whose clock gives NOW on the first read and LATER after
 * that, and whose config and cache paths point into temporary folders. Its `connect` hands out a
 * `ScriptedSource` over the fixture's `ScriptedGitHub`. Each test fills in answers, calls `run`,
 * then checks the recorded calls, the text caught by the two `StringSink`s, and the files left
 * behind. HOME and XDG_CACHE_HOME point at a folder that TearDown requires to stay empty.
 */
#include "mirel/fetch/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mirel/fetch/table.h"
#include "mirel/snapshot.h"
#include "mirel/testing/env.h"
#include "mirel/testing/file.h"
#include "mirel/testing/left_temporaries.h"
#include "mirel/testing/odd_files.h"
#include "mirel/testing/oversized_file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

// In-memory `TextSink` whose writes can be made to fail, so tests can check how a run reacts to a
// broken standard output or standard error.
class StringSink final : public TextSink {
 public:
  // A refused write leaves `text_` untouched, so `text()` holds exactly what got through before
  // the failure. Example: after `fail_after(2)`, the first two writes are kept, and the third and
  // every later one return false.
  bool write(std::string_view text) override {
    if (fail_after_ == 0) return false;
    if (fail_after_ > 0) --fail_after_;
    text_ += text;
    return true;
  }
  // A fixed message, so tests can match the exact line the run prints when a write to this sink
  // fails.
  std::string error_text() const override { return "Broken pipe"; }
  // Accepts `writes` more writes, then refuses every one.
  void fail_after(int writes) { fail_after_ = writes; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // -1 means never fail, and a negative count is never decremented. 0 refuses at once.
  int fail_after_ = -1;
};

// Dereferences the parse result without a check, so it is only given literal, well-formed times.
Time at(const char* text) { return *parse_time(text); }

// NOW is the first clock reading of a run and the stamp given to each repository.
const Time NOW = at("2024-05-01T12:00:00Z");
// LATER is 7.5 seconds after NOW. Every later clock read returns it, so `last_full_refresh_at` can
// be told apart from per-repository stamps.
const Time LATER = at("2024-05-01T12:00:07.5Z");

// Plays GitHub: a scripted answer per slug (NotFound when none), icons by object id.
struct ScriptedGitHub {
  // Keyed by the exact slug string, with no case folding or trimming.
  std::map<std::string, Result<RepoFetch, GitHubError>> answers;
  // Looked up by object id alone; the slug is only recorded.
  std::map<std::string, Result<std::string, GitHubError>> icons;
  // What each fetch_repo call was given, and what it leaves in the record on success.
  std::vector<std::string> fetched;
  std::vector<RawActivity> raw_given;
  std::vector<Time> now_given;
  std::vector<std::string> icon_calls;
  // Copied into the caller's record only when the scripted answer for the slug is a success.
  RawActivity raw_after;
};

// Holds a reference to a `ScriptedGitHub` that the caller owns, so that object must outlive every
// source `connect` hands out.
class ScriptedSource final : public RepoSource {
 public:
  explicit ScriptedSource(ScriptedGitHub& github) : github_(github) {}
  // Records the slug, a copy of the incoming raw record and `now` before the lookup, so not-found
  // calls are logged too.
  Result<RepoFetch, GitHubError> fetch_repo(std::string_view slug, Time now,
                                            RawActivity& raw) override {
    github_.fetched.emplace_back(slug);
    github_.raw_given.push_back(raw);
    github_.now_given.push_back(now);
    const auto it = github_.answers.find(std::string(slug));
    if (it == github_.answers.end()) return fail(GitHubError::not_found());
    // A failing answer leaves `raw` as it came in, which lets tests check that failures do not
    // overwrite cached raw files.
    if (it->second) raw = github_.raw_after;
    return it->second;
  }
  Result<std::string, GitHubError> fetch_icon(std::string_view slug,
                                              std::string_view oid) override {
    // Joined with one space, giving expectations such as "octo/alpha oid-alpha".
    github_.icon_calls.push_back(std::string(slug) + " " + std::string(oid));
    const auto it = github_.icons.find(std::string(oid));
    if (it == github_.icons.end()) return fail(GitHubError::not_found());
    return it->second;
  }

 private:
  ScriptedGitHub& github_;
};

// Builds an urgent issue whose title and URL carry `number`, with the given score and a single
// "crash" reason.
UrgentIssue issue(std::uint64_t number, double score) {
  UrgentIssue u;
  u.number = number;
  u.title = "Issue " + std::to_string(number);
  u.url = "https://github.com/octo/alpha/issues/" + std::to_string(number);
  u.score = score;
  u.reasons = {"crash"};
  return u;
}

// Fixed repository stats, with only the reported budget and the icon object id varying, so tests
// can rebuild the expected table row with `repo_row`.
RepoFetch fetch_result(std::optional<std::uint64_t> remaining, std::optional<std::string> icon) {
  RepoFetch f;
  f.stats.open_prs = 2;
  f.stats.open_issues = 9;
  f.stats.recent["4h"] = Activity{1, 2, 3, 4, 5};
  f.stats.recent["all"] = Activity{100, 20, 10, 30, 7};
  f.stats.urgency = 12.0;
  f.stats.icon_oid = std::move(icon);
  f.rate_limit_remaining = remaining;
  return f;
}

// Each test gets fresh temporary folders and a fresh scripted GitHub. Tests may replace `env`
// members before calling `run`.
class FetchRun : public ::testing::Test {
 protected:
  FetchRun() {
    // The user's home and cache stand in an empty folder: a run may use only the folders
    // its surroundings give it, so anything written there is a fault.
    testing::set_env("HOME", outside.path().c_str());
    testing::set_env("XDG_CACHE_HOME", (outside / "cache").c_str());
    // `clock_reads` counts every read, so a run refused before any work can be shown to leave it
    // at 0.
    env.clock = [this] { return clock_reads++ == 0 ? NOW : LATER; };
    // Always succeeds with a path inside `home`, so config files written there by tests are the
    // ones the run reads.
    env.config_path = [this]() -> Result<std::filesystem::path, StoreError> {
      return home / ".mirel_status_config.toml";
    };
    // Raw activity files therefore live under cache/mirel-status/raw.
    env.cache_folder = [this] { return std::optional(cache / "mirel-status"); };
    // Keeps the configuration it is handed, so tests can check which configuration the run loaded.
    // Clearing `token` makes it fail with `no_token`.
    env.find_token = [this](const Config& config) -> Result<std::string, GitHubError> {
      token_config = config;
      if (!token) return fail(GitHubError::no_token());
      return *token;
    };
    // Records the token it was given. A non-empty `client_error` makes the connection fail with a
    // network error before any repository is fetched.
    env.connect = [this](std::string t) -> Result<std::unique_ptr<RepoSource>, GitHubError> {
      connected_with = t;
      if (!client_error.empty()) return fail(GitHubError::network(client_error));
      return std::make_unique<ScriptedSource>(github);
    };
  }

  void TearDown() override { EXPECT_TRUE(std::filesystem::is_empty(outside.path())); }

  // Forwards to `fetch_main` with the fixture's env and sinks. Repeated calls in one test append
  // to the same `out` and `err`.
  int run(std::vector<std::string> args) { return fetch_main(std::move(args), env, out, err); }

  // `raw_file("")` names the raw folder itself, which some tests create before placing entries in
  // it.
  std::filesystem::path raw_file(const std::string& name) const {
    return cache / "mirel-status" / "raw" / name;
  }

  // Members are built before the constructor body runs, so these are in place before `set_env`
  // changes the two variables.
  const testing::SavedEnv saved_home{"HOME"};
  const testing::SavedEnv saved_cache_home{"XDG_CACHE_HOME"};
  TempDir outside;
  TempDir home;
  TempDir cache;
  ScriptedGitHub github;
  FetchEnv env;
  StringSink out;
  StringSink err;
  int clock_reads = 0;
  // The default token, expected back in `connected_with`.
  std::optional<std::string> token = "t0ken";
  std::string client_error;
  std::string connected_with;
  Config token_config;
};

// Only the first "--snapshot" counts, and the argument right after it is taken as the path
// whatever it looks like, even "--snapshot" or "--verbose". Later pairs, case variants such as
// "--Snapshot", duplicates, trailing spaces and URLs all pass through as repositories unchanged.
TEST(FetchArguments, SnapshotPairIsTakenOutWhereverItStands) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> path;
    std::vector<std::string> repos;
  };
  const Case cases[] = {
      {{}, std::nullopt, {}},
      {{"--snapshot", "ui/dev-snapshot.json"}, "ui/dev-snapshot.json", {}},
      {{"a/b", "--snapshot", "out.json", "c/d"}, "out.json", {"a/b", "c/d"}},
      {{"--snapshot", "one.json", "--snapshot", "two.json"},
       "one.json",
       {"--snapshot", "two.json"}},
      {{"--snapshot", "--snapshot"}, "--snapshot", {}},
      {{"--snapshot", "--verbose", "a/b"}, "--verbose", {"a/b"}},
      {{"a/b", "a/b", "A/B ", "https://github.com/o/r"},
       std::nullopt,
       {"a/b", "a/b", "A/B ", "https://github.com/o/r"}},
      {{"--Snapshot", "x"}, std::nullopt, {"--Snapshot", "x"}},
      {{"--snapshot", "caf\xe9.json"}, "caf\xe9.json", {}},  // a path is bytes
  };
  for (const auto& c : cases) {
    const auto parsed = parse_fetch_arguments(c.args);
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->snapshot_path, c.path) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->repos, c.repos) << ::testing::PrintToString(c.args);
  }
}

// A trailing "--snapshot" with no path is refused. Invalid UTF-8 in a repository name is reported
// with the bad byte shown as U+FFFD (bytes EF BF BD).
TEST(FetchArguments, RefusesWhatCannotBeUsed) {
  EXPECT_EQ(parse_fetch_arguments({"a/b", "--snapshot"}).error(),
            "--snapshot needs a file path after it");
  EXPECT_EQ(parse_fetch_arguments({"a/b", "own\xffr/x"}).error(),
            "not a repository name (not valid UTF-8): own\xef\xbf\xbdr/x");
}

// alpha gets five urgent issues scored 9 down to 5. gone has no scripted answer, busy and gamma
// fail, and beta is the last success, so its 4985 becomes the budget.
TEST_F(FetchRun, MixedOutcomesGiveRowsLinesEntriesAndBudget) {
  RepoFetch alpha = fetch_result(4990, "oid-alpha");
  for (std::uint64_t n = 1; n <= 5; ++n) alpha.stats.urgent.push_back(issue(n, 10.0 - n));
  github.answers.emplace("octo/alpha", alpha);
  github.answers.emplace("octo/busy", fail(GitHubError::rate_limited("later")));
  const RepoFetch beta = fetch_result(4985, std::nullopt);
  github.answers.emplace("octo/beta", beta);
  github.answers.emplace("octo/gamma", fail(GitHubError::http(500, "Server Error")));
  github.icons.emplace("oid-alpha", std::string("data:image/png;base64,AAAA"));
  const std::string snapshot_path = (home / "snap.json").string();

  const int status = run({"octo/alpha", "octo/gone", "--snapshot", snapshot_path, "octo/busy",
                          "octo/beta", "octo/gamma"});

  EXPECT_EQ(status, 0);
  // Fetch order follows the command line with the snapshot pair taken out, and no repository is
  // skipped after a failure.
  EXPECT_THAT(github.fetched,
              ElementsAre("octo/alpha", "octo/gone", "octo/busy", "octo/beta", "octo/gamma"));
  EXPECT_THAT(github.now_given, ::testing::Each(NOW));
  // Only alpha reports an icon object id, so beta causes no icon request.
  EXPECT_THAT(github.icon_calls, ElementsAre("octo/alpha oid-alpha"));
  EXPECT_EQ(connected_with, "t0ken");
  // Labels are the part after the slash padded to 13 columns ("gone" plus 9 spaces), and only the
  // first three of alpha's five urgent issues get lines.
  EXPECT_EQ(
      out.text(),
      header_line() + repo_row("octo/alpha", alpha.stats) + urgent_line(alpha.stats.urgent[0]) +
          urgent_line(alpha.stats.urgent[1]) + urgent_line(alpha.stats.urgent[2]) +
          "gone         (not accessible)\n"
          "busy         ERROR rate limited by GitHub until later\n" +
          repo_row("octo/beta", beta.stats) + "gamma        ERROR GitHub HTTP 500: Server Error\n");
  // The budget uses a Some(n)/None form. The "wrote" line comes only after the table and the
  // budget line.
  EXPECT_EQ(err.text(), "graphql budget remaining: Some(4985)\nwrote " + snapshot_path + "\n");

  const std::string written = read_file(snapshot_path);
  EXPECT_THAT(written, StartsWith("{\n  \"repos\": [\n    {\n      \"repo\": \"octo/alpha\","));
  EXPECT_EQ(written.back(), '}');

  // poll and stale values of 300 and 900 come from the default configuration, and the refresh
  // stamp is LATER, the second clock read.
  Snapshot expected;
  expected.poll_secs = 300;
  expected.stale_after_secs = 900;
  expected.last_full_refresh_at = LATER;
  expected.rate_limit_remaining = 4985;
  // Failed repositories keep the first timestamp empty while the second is NOW. A not-found one
  // sets the boolean and carries no error text, while other failures carry the error's text
  // without the row's "ERROR" prefix.
  RepoEntry a{
      "octo/alpha", alpha.stats, NOW, NOW, std::nullopt, false, "data:image/png;base64,AAAA",
      "oid-alpha"};
  RepoEntry gone{"octo/gone",  std::nullopt, NOW,          NOW,
                 std::nullopt, true,         std::nullopt, std::nullopt};
  RepoEntry busy{"octo/busy", std::nullopt, std::nullopt, NOW, "rate limited by GitHub until later",
                 false,       std::nullopt, std::nullopt};
  RepoEntry b{"octo/beta", beta.stats, NOW, NOW, std::nullopt, false, std::nullopt, std::nullopt};
  RepoEntry gamma{"octo/gamma", std::nullopt, std::nullopt, NOW, "GitHub HTTP 500: Server Error",
                  false,        std::nullopt, std::nullopt};
  expected.repos = {a, gone, busy, b, gamma};
  EXPECT_EQ(written, snapshot_to_json_pretty(expected));
  // The written JSON must also read back into an equal snapshot, not just match the pretty
  // printer.
  const auto read_back = read_snapshot(written);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, expected);
}

// The budget is the value reported by the last successful repository in argument order. It is
// neither the smallest nor the last non-empty one: in the first case o/b's missing value gives
// None although o/a reported 10. Failures after it do not clear it.
TEST_F(FetchRun, BudgetFollowsTheLastSuccessfulRepository) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> successes;
    std::vector<std::string> args;
    std::string budget;
  };
  const Case cases[] = {
      {{{"o/a", 10}, {"o/b", std::nullopt}}, {"o/a", "o/b"}, "None"},
      {{{"o/a", std::nullopt}, {"o/b", 7}}, {"o/a", "o/b"}, "Some(7)"},
      {{{"o/a", 3000}, {"o/b", 2000}}, {"o/b", "o/a"}, "Some(3000)"},  // last, not smallest
      {{{"o/a", 42}}, {"o/a", "o/x", "o/y"}, "Some(42)"},
      {{}, {"o/x", "o/y"}, "None"},
  };
  for (const auto& c : cases) {
    ScriptedGitHub fresh;
    for (const auto& [slug, remaining] : c.successes) {
      fresh.answers.emplace(slug, fetch_result(remaining, std::nullopt));
    }
    // Each case gets its own scripted GitHub, so earlier cases' recorded calls do not leak in.
    env.connect = [&fresh](std::string) -> Result<std::unique_ptr<RepoSource>, GitHubError> {
      return std::make_unique<ScriptedSource>(fresh);
    };
    StringSink case_out;
    StringSink case_err;
    EXPECT_EQ(fetch_main(c.args, env, case_out, case_err), 0);
    EXPECT_EQ(case_err.text(), "graphql budget remaining: " + c.budget + "\n");
  }
}

TEST_F(FetchRun, RawActivityIsReadBeforeAndWrittenAfterASuccessOnly) {
  RawActivity stored;
  stored.fetched_at = at("2024-05-01T11:55:00Z");
  stored.prs_opened[9] = at("2024-04-30T08:00:00Z");
  ASSERT_TRUE(write_raw_activity(raw_file("octo@alpha.json"), stored));
  write_file(raw_file("octo@broken.json"), "{not json");
  write_file(raw_file("octo@gamma.json"), raw_activity_to_json(stored));

  github.raw_after = stored;
  github.raw_after.fetched_at = NOW;
  github.raw_after.prs_opened[10] = at("2024-05-01T11:58:00Z");
  github.answers.emplace("octo/alpha", fetch_result(1, std::nullopt));
  github.answers.emplace("octo/broken", fetch_result(1, std::nullopt));
  github.answers.emplace("octo/gamma", fail(GitHubError::network("timed out")));

  EXPECT_EQ(run({"octo/alpha", "octo/broken", "octo/gamma", "octo/new"}), 0);

  ASSERT_EQ(github.raw_given.size(), 4u);
  EXPECT_EQ(github.raw_given[0], stored);
  EXPECT_EQ(github.raw_given[1], RawActivity{});  // broken file: empty record, silently
  EXPECT_EQ(github.raw_given[3], RawActivity{});
  EXPECT_EQ(read_file(raw_file("octo@alpha.json")), raw_activity_to_json(github.raw_after));
  EXPECT_EQ(read_file(raw_file("octo@broken.json")), raw_activity_to_json(github.raw_after));
  // A failed or not-found repository leaves its file as it was.
  EXPECT_EQ(read_file(raw_file("octo@gamma.json")), raw_activity_to_json(stored));
  EXPECT_FALSE(std::filesystem::exists(raw_file("octo@new.json")));
  EXPECT_EQ(err.text(), "graphql budget remaining: Some(1)\n");
}

// The slug's case and trailing space are kept all the way to the raw file name, where only the
// slash becomes '@'. The row label "Alpha " then pads with 7 more spaces to 13 columns.
TEST_F(FetchRun, SlugsReachTheCacheUnchanged) {
  github.answers.emplace("Octo/Alpha ", fetch_result(1, std::nullopt));
  EXPECT_EQ(run({"Octo/Alpha "}), 0);
  EXPECT_THAT(github.fetched, ElementsAre("Octo/Alpha "));
  EXPECT_TRUE(std::filesystem::exists(raw_file("Octo@Alpha .json")));
  EXPECT_THAT(out.text(), HasSubstr("\nAlpha        "));
}

// With no cache folder, every repository starts from an empty raw record and the success is not
// stored anywhere, without any warning on standard error.
TEST_F(FetchRun, WithoutCacheFolderNothingIsReadOrWritten) {
  env.cache_folder = [] { return std::optional<std::filesystem::path>(); };
  github.raw_after.fetched_at = NOW;
  github.answers.emplace("octo/alpha", fetch_result(1, std::nullopt));
  EXPECT_EQ(run({"octo/alpha"}), 0);
  EXPECT_EQ(github.raw_given.at(0), RawActivity{});
  EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
  EXPECT_EQ(err.text(), "graphql budget remaining: Some(1)\n");
}

// The raw-save failure and the icon failure each give a warning line in that order, but the
// repository still gets its row and its stats. Only the entry's own icon fields stay empty, while
// `stats.icon_oid` keeps "oid-1".
TEST_F(FetchRun, CacheAndIconFailuresAreReportedAndTheRepositoryStillCounts) {
  // A plain file where the raw folder belongs makes every raw write fail.
  write_file(cache / "mirel-status" / "raw", "in the way");
  github.answers.emplace("octo/alpha", fetch_result(5, "oid-1"));
  github.icons.emplace("oid-1", fail(GitHubError::http(502, "Bad Gateway")));
  const std::string snapshot_path = (home / "s.json").string();

  EXPECT_EQ(run({"octo/alpha", "--snapshot", snapshot_path}), 0);

  // The icon object id does not change the table row, so stats built with an empty id give the
  // same expected text.
  EXPECT_EQ(out.text(), header_line() + repo_row("octo/alpha", fetch_result(5, "").stats));
  // Splits standard error into lines without their newlines.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> v;
    std::istringstream in(err.text());
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }();
  ASSERT_EQ(lines.size(), 4u) << err.text();
  EXPECT_THAT(lines[0], StartsWith("octo/alpha: could not save raw cache: "));
  EXPECT_EQ(lines[1], "octo/alpha: icon: GitHub HTTP 502: Bad Gateway");
  EXPECT_EQ(lines[2], "graphql budget remaining: Some(5)");
  EXPECT_EQ(lines[3], "wrote " + snapshot_path);

  const auto snapshot = read_snapshot(read_file(snapshot_path));
  ASSERT_TRUE(snapshot);
  const RepoEntry& entry = snapshot->repos.at(0);
  EXPECT_TRUE(entry.stats.has_value());
  EXPECT_EQ(entry.stats->icon_oid, "oid-1");
  EXPECT_EQ(entry.icon, std::nullopt);
  EXPECT_EQ(entry.icon_oid, std::nullopt);
  EXPECT_EQ(entry.fetched_at, NOW);
}

// A missing token or a failed connection stops the run with status 1 and one error line, with
// nothing on standard output and no snapshot file.
TEST_F(FetchRun, WithoutTokenOrClientOnlyTheErrorLine) {
  token.reset();
  EXPECT_EQ(run({"octo/alpha", "--snapshot", (home / "s.json").string()}), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(),
            "no GitHub token: set github_token in ~/.mirel_status_config.toml, export "
            "GITHUB_TOKEN, or run `gh auth login`\n");
  EXPECT_FALSE(std::filesystem::exists(home / "s.json"));

  token = "t";
  client_error = "could not initialise TLS";
  StringSink client_out;
  StringSink client_err;
  // Fresh sinks keep the first half's text out of these checks.
  EXPECT_EQ(fetch_main({"octo/alpha"}, env, client_out, client_err), 1);
  EXPECT_EQ(client_out.text(), "");
  EXPECT_EQ(client_err.text(), "network: could not initialise TLS\n");
  EXPECT_TRUE(github.fetched.empty());
}

// A GitHub URL is cut down to owner/repo with its case kept, and the duplicate is dropped. The
// minutes become seconds (2.5 × 60 = 150 and 10 × 60 = 600), and the token text reaches
// `find_token` with its spaces kept.
TEST_F(FetchRun, ConfiguredRepositoriesAndNumbersAreUsedWithoutArguments) {
  write_file(home / ".mirel_status_config.toml",
             "repos = [\"https://github.com/Octo/Alpha\", \"octo/beta\", \"octo/beta\"]\n"
             "poll_minutes = 2.5\nstale_minutes = 10.0\ngithub_token = \" cfg \"\n");
  const std::string snapshot_path = (home / "s.json").string();
  EXPECT_EQ(run({"--snapshot", snapshot_path}), 0);
  EXPECT_THAT(github.fetched, ElementsAre("Octo/Alpha", "octo/beta"));
  EXPECT_EQ(token_config.github_token, " cfg ");
  const auto snapshot = read_snapshot(read_file(snapshot_path));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->poll_secs, 150);
  EXPECT_EQ(snapshot->stale_after_secs, 600);
}

// Every unusable configuration, including a missing home, falls back to the defaults with only the
// budget line on standard error. The budget is None because `fresh` has no answers, so each
// default repository is not found.
TEST_F(FetchRun, UnusableConfigurationGivesTheDefaultsSilentlyAndIsNeverWritten) {
  const auto config_file = home / ".mirel_status_config.toml";
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"missing", [] {}},
      {"not TOML", [&] { write_file(config_file, "repos = [\n"); }},
      {"not UTF-8", [&] { write_file(config_file, "github_token = \"\xff\"\n"); }},
      {"wrong kind", [&] { write_file(config_file, "poll_minutes = \"often\"\n"); }},
      {"a folder", [&] { std::filesystem::create_directories(config_file); }},
      {"no home",
       [&] {
         env.config_path = []() -> Result<std::filesystem::path, StoreError> {
           return fail(StoreError{StoreError::NoHome{}});
         };
       }},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file or folder so each case starts from no config entry.
    std::filesystem::remove_all(config_file);
    c.prepare();
    // Captured only when a regular file exists, for the unchanged-contents check below.
    const std::string before =
        std::filesystem::is_regular_file(config_file) ? read_file(config_file) : "";
    ScriptedGitHub fresh;
    env.connect = [&fresh](std::string) -> Result<std::unique_ptr<RepoSource>, GitHubError> {
      return std::make_unique<ScriptedSource>(fresh);
    };
    StringSink case_out;
    StringSink case_err;
    EXPECT_EQ(fetch_main({}, env, case_out, case_err), 0) << c.name;
    EXPECT_EQ(fresh.fetched, default_config().repos) << c.name;
    EXPECT_EQ(token_config, default_config()) << c.name;
    EXPECT_EQ(case_err.text(), "graphql budget remaining: None\n") << c.name;
    if (c.name == "missing") {
      EXPECT_FALSE(std::filesystem::exists(config_file));
    }
    if (std::filesystem::is_regular_file(config_file)) {
      EXPECT_EQ(read_file(config_file), before) << c.name;
    }
  }
}

// The configuration file and a raw cache file are FIFOs: the run does not wait on them
// and leaves the user's configuration entry as it is.
class FetchRunBesideAnOddFile : public FetchRun,
                                public ::testing::WithParamInterface<testing::OddEntry> {};

// The config entry and alpha's raw entry are both odd files. The run must load the default
// configuration, pass an empty raw record, and leave the config entry's description as it was.
TEST_P(FetchRunBesideAnOddFile, GoesOnWithTheDefaultsAndAnEmptyRecord) {
  const auto config_file = home / ".mirel_status_config.toml";
  testing::make_odd_entry(GetParam().kind, config_file);
  // Creates the raw folder so the odd entry can be made inside it.
  std::filesystem::create_directories(raw_file(""));
  testing::make_odd_entry(GetParam().kind, raw_file("octo@alpha.json"));
  const std::string config_before = testing::entry_description(config_file);
  github.answers.emplace("octo/alpha", fetch_result(1, std::nullopt));

  const auto status = testing::call_within({config_file, raw_file("octo@alpha.json")},
                                           [this] { return run({"octo/alpha"}); });
  // An empty status means `call_within` got no result from the run, reported as the run blocking
  // on one of the listed entries.
  ASSERT_TRUE(status.has_value()) << "the run waited on a file";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(token_config, default_config());
  EXPECT_EQ(github.raw_given.at(0), RawActivity{});
  EXPECT_EQ(testing::entry_description(config_file), config_before);
}

INSTANTIATE_TEST_SUITE_P(OddFiles, FetchRunBesideAnOddFile,
                         ::testing::ValuesIn(testing::fifo_entries()),
                         [](const auto& info) { return info.param.name; });

// The configuration file and a raw cache file are 100 GB: the run sets them aside like
// unreadable ones, without taking a byte of them.
class FetchRunBesideAnOversizedFile
    : public FetchRun,
      public ::testing::WithParamInterface<testing::OversizedEntry> {};

// Both oversized entries are treated like unreadable ones: default configuration, an empty raw
// record, and a config file whose size is unchanged afterwards.
TEST_P(FetchRunBesideAnOversizedFile, GoesOnWithTheDefaultsAndAnEmptyRecord) {
  const auto config_file = home / ".mirel_status_config.toml";
  testing::make_oversized_entry(GetParam(), config_file);
  std::filesystem::create_directories(raw_file(""));
  testing::make_oversized_entry(GetParam(), raw_file("octo@alpha.json"));
  github.answers.emplace("octo/alpha", fetch_result(1, std::nullopt));

  EXPECT_EQ(run({"octo/alpha"}), 0);
  EXPECT_EQ(token_config, default_config());
  EXPECT_EQ(github.raw_given.at(0), RawActivity{});
  EXPECT_EQ(std::filesystem::file_size(config_file), testing::OVERSIZED_FILE_BYTES);
}

INSTANTIATE_TEST_SUITE_P(OversizedFiles, FetchRunBesideAnOversizedFile,
                         ::testing::ValuesIn(testing::oversized_entries()),
                         [](const auto& info) { return info.param.name; });

// Only a temporary that both has a writer process no longer running and is older than
// ABANDONED_TEMPORARY_AGE is removed. A temporary of the current process stays, and so does a
// fresh one of the ended process. All three sit in the raw folder, though only alpha is fetched.
TEST_F(FetchRun, TemporariesOfDeadWritersLeaveTheRawFolderAtItsFirstWrite) {
  // A run killed while writing left its temporary long ago; a live writer's is its
  // own, and so is a fresh one whose writer cannot be seen from here.
  const pid_t dead = testing::ended_process();
  const auto left = temporary_path_for(raw_file("octo@alpha.json"), dead, 7);
  const auto live = temporary_path_for(raw_file("octo@beta.json"), ::getpid(), 7);
  const auto unseen = temporary_path_for(raw_file("octo@gamma.json"), dead, 7);
  write_file(left, "{\"commits\":{");
  testing::set_age(left, ABANDONED_TEMPORARY_AGE + std::chrono::minutes(10));
  write_file(live, "{");
  write_file(unseen, "{");
  github.answers.emplace("octo/alpha", fetch_result(1, std::nullopt));

  EXPECT_EQ(run({"octo/alpha"}), 0);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(unseen));
}

// An empty repository list still prints the header, the None budget and the snapshot. The JSON
// keeps "repos": [] on one line, and the refresh stamp is LATER.
TEST_F(FetchRun, EmptyRepositoryListStillPrintsHeaderBudgetAndSnapshot) {
  write_file(home / ".mirel_status_config.toml", "repos = []\n");
  const std::string snapshot_path = (home / "s.json").string();
  EXPECT_EQ(run({"--snapshot", snapshot_path}), 0);
  EXPECT_EQ(out.text(), header_line());
  EXPECT_EQ(err.text(), "graphql budget remaining: None\nwrote " + snapshot_path + "\n");
  const auto snapshot = read_snapshot(read_file(snapshot_path));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->repos.empty());
  EXPECT_EQ(snapshot->last_full_refresh_at, LATER);
  EXPECT_THAT(read_file(snapshot_path), HasSubstr("\"repos\": [],"));
}

// The second clock read is an hour before the first, yet the refresh stamp comes out as NOW, the
// later of the two readings.
TEST_F(FetchRun, ClockSetBackDoesNotDateTheRunBeforeItsEntries) {
  env.clock = [this] { return clock_reads++ == 0 ? NOW : NOW - std::chrono::hours(1); };
  const std::string snapshot_path = (home / "s.json").string();
  EXPECT_EQ(run({"o/x", "--snapshot", snapshot_path}), 0);
  const auto snapshot = read_snapshot(read_file(snapshot_path));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->last_full_refresh_at, NOW);
}

// The 5000 'x' bytes check that the file is cut to the new content, since leftovers would make the
// last byte something other than '}'.
TEST_F(FetchRun, SnapshotFileIsReplacedInPlace) {
  const auto path = home / "existing.json";
  write_file(path, std::string(5000, 'x'));
  std::filesystem::create_hard_link(path, home / "link.json");
  EXPECT_EQ(run({"o/x", "--snapshot", path.string()}), 0);
  const std::string written = read_file(path);
  EXPECT_EQ(written.front(), '{');
  EXPECT_EQ(written.back(), '}');
  // Written through the same file, not a renamed temporary: the other name sees it.
  EXPECT_EQ(read_file(home / "link.json"), written);
  EXPECT_FALSE(std::filesystem::exists(home / "existing.tmp"));
}

// The table is printed before the snapshot write fails. The error names the path and the system's
// message, and the missing folder is not created.
TEST_F(FetchRun, SnapshotThatCannotBeWrittenFailsAfterTheTable) {
  const std::string path = (home / "no-such-folder" / "s.json").string();
  EXPECT_EQ(run({"o/x", "--snapshot", path}), EXIT_OUTPUT_FAILED);
  EXPECT_EQ(out.text(), header_line() + not_accessible_line("o/x"));
  EXPECT_EQ(err.text(), "graphql budget remaining: None\ncould not write snapshot: " + path +
                            ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(home / "no-such-folder"));
}

// Each refused command line gives one error line and the bad-arguments status, without connecting
// or reading the clock.
TEST_F(FetchRun, RefusedCommandLineDoesNoWork) {
  EXPECT_EQ(run({"o/x", "--snapshot"}), EXIT_BAD_ARGUMENTS);
  EXPECT_EQ(run({"o/\x80"}), EXIT_BAD_ARGUMENTS);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(),
            "--snapshot needs a file path after it\n"
            "not a repository name (not valid UTF-8): o/\xef\xbf\xbd\n");
  EXPECT_TRUE(connected_with.empty());
  EXPECT_EQ(clock_reads, 0);
}

// A standard output that refuses the header ends the run before any repository is fetched.
TEST_F(FetchRun, ClosedStandardOutputEndsTheRun) {
  github.answers.emplace("o/a", fetch_result(1, std::nullopt));
  github.answers.emplace("o/b", fetch_result(1, std::nullopt));
  const std::string snapshot_path = (home / "s.json").string();

  out.fail_after(0);
  EXPECT_EQ(run({"o/a", "o/b", "--snapshot", snapshot_path}), EXIT_OUTPUT_FAILED);
  EXPECT_TRUE(github.fetched.empty());
  EXPECT_EQ(err.text(), "could not write to standard output: Broken pipe\n");

  StringSink late_out;
  // Both repositories are fetched before the second row fails, and no snapshot file is written
  // after that failure.
  late_out.fail_after(2);  // the header and the first row get through
  StringSink late_err;
  EXPECT_EQ(fetch_main({"o/a", "o/b", "--snapshot", snapshot_path}, env, late_out, late_err),
            EXIT_OUTPUT_FAILED);
  EXPECT_THAT(github.fetched, ElementsAre("o/a", "o/b"));
  EXPECT_EQ(late_err.text(), "could not write to standard output: Broken pipe\n");
  EXPECT_FALSE(std::filesystem::exists(snapshot_path));
}

// Standard error failures are ignored: the status stays 0, and the table and snapshot are still
// written.
TEST_F(FetchRun, FailingStandardErrorDoesNotStopTheRun) {
  github.answers.emplace("o/a", fetch_result(1, std::nullopt));
  const std::string snapshot_path = (home / "s.json").string();
  err.fail_after(0);
  EXPECT_EQ(run({"o/a", "--snapshot", snapshot_path}), 0);
  EXPECT_EQ(out.text(), header_line() + repo_row("o/a", fetch_result(1, std::nullopt).stats));
  EXPECT_TRUE(std::filesystem::exists(snapshot_path));
}

}  // namespace
}  // namespace mirel
