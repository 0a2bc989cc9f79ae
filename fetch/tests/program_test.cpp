// The real mirel_fetch program against the fake GitHub server: standard output,
// standard error, exit status, the snapshot file and the raw activity files.
//
// The program takes its own `now`. The fixture is laid out relative to `base`, a
// whole second read just before the program starts, and no fixture time lies within
// minutes of an activity window's edge or a scoring threshold, so every printed
// figure is the same whatever the program's `now` is. In the snapshot file only the
// run's own times differ between runs; they are checked against the clock and then
// replaced by markers before the file is compared byte for byte.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_github.h"
#include "fake_repo.h"
#include "large_raw_file.h"
#include "mirel/fetch/table.h"
#include "mirel/github/raw_activity.h"
#include "mirel/snapshot.h"
#include "mirel/testing/file.h"
#include "mirel/testing/oversized_file.h"
#include "mirel/testing/temp_dir.h"

extern char** environ;

namespace mirel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

struct Exit {
  int status = -1;
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::filesystem::path cwd;
  // Standard output into a pipe whose reading end is already closed.
  bool closed_stdout = false;
  // A program that starts this one with the arguments that follow (prlimit, env).
  std::vector<std::string> wrapper{};
};

// A started program: its process and the files that take its output.
struct Started {
  pid_t pid = -1;
  bool closed_stdout = false;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
};

// Starts the program (no shell) with its output going into files in `scratch`.
Started start_program(const Launch& launch, const std::filesystem::path& scratch) {
  std::vector<std::string> argv_text = launch.wrapper;
  argv_text.push_back(MIREL_FETCH_BINARY);
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = launch.env;
  // The sanitizers' settings travel on so that the child reports as the suite does.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const auto out_path = scratch / "stdout.txt";
  const auto err_path = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (launch.closed_stdout) {
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    ::close(pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  // The program starts as from a shell: the fake server makes this process ignore
  // SIGPIPE, and a child inheriting that could not show whether it copes with a closed pipe.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned != 0) throw std::runtime_error("could not start the program");
  return {pid, launch.closed_stdout, out_path, err_path};
}

// Waits for a started program and collects what it wrote.
Exit wait_for(const Started& started) {
  int wait_status = 0;
  ::waitpid(started.pid, &wait_status, 0);
  Exit exit;
  exit.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  exit.out = started.closed_stdout ? "" : read_file(started.out_path);
  exit.err = read_file(started.err_path);
  return exit;
}

Exit run_program(const Launch& launch, const std::filesystem::path& scratch) {
  return wait_for(start_program(launch, scratch));
}

Time whole_second_now() { return std::chrono::floor<std::chrono::seconds>(now_utc()); }

// A busy repository: releases, a dozen commits, 150 pull requests (two activity pages
// on a full fetch), open issues of every urgency, and an icon.
FakeRepo alpha_repo(Time base) {
  const auto ago = [base](std::chrono::seconds s) { return base - s; };
  FakeRepo repo;
  repo.owner = "octo";
  repo.name = "alpha";
  repo.rate_limit_remaining = 4321;
  repo.rate_limit_reset_at = base + 1h;

  // Commits: two in the last four hours, five since the latest release's tag commit.
  const auto commit = [&](std::string oid, std::chrono::seconds age,
                          std::optional<std::string> login, std::string email) {
    repo.commits.push_back(
        FakeCommit{std::move(oid), ago(age), std::move(login), std::move(email), "Someone"});
  };
  commit("c00", 15min, "ann", "ann@example.com");
  commit("c01", 3h, "bob", "bob@example.com");
  commit("c02", 5h, "ann", "ann@example.com");
  commit("c03", 26h, std::nullopt, "Cy@Example.com");
  commit("c04", 72h, "bob", "bob@example.com");
  commit("c05", 241h, "ann", "ann@example.com");  // the tag commit of v1.2.0
  commit("c06", 480h, "dee", "dee@example.com");

  FakeRelease latest;
  latest.tag_name = "v1.2.0";
  latest.created_at = ago(240h);
  latest.published_at = ago(240h);
  latest.tag_commit_oid = "c05";
  latest.tag_committed_at = ago(241h);
  latest.assets = {{"alpha-linux.tar.gz", 120}, {"alpha.dmg", 80}, {"SHA256SUMS", 500}};
  FakeRelease older;
  older.tag_name = "v1.1.0";
  older.created_at = ago(960h);
  older.published_at = ago(960h);
  older.tag_commit_oid = "c06";
  older.tag_committed_at = ago(480h);
  older.assets = {{"alpha-linux.tar.gz", 300}};
  FakeRelease draft;
  draft.tag_name = "v1.3.0";
  draft.draft = true;
  draft.created_at = ago(24h);
  draft.assets = {{"alpha-linux.tar.gz", 999}};
  repo.releases = {latest, older, draft};

  // Pull requests every hour, 25 minutes past: every third merged ten minutes after
  // it was opened, every third still open.
  for (std::uint64_t i = 0; i < 150; ++i) {
    FakePull pull;
    pull.number = 1000 + i;
    pull.created_at = ago(std::chrono::minutes(60 * i + 25));
    pull.updated_at = pull.created_at + 5min;
    pull.open = i % 3 == 1;
    if (i % 3 == 0) {
      pull.merged_at = pull.created_at + 10min;
      pull.updated_at = *pull.merged_at;
    }
    repo.pulls.push_back(pull);
  }

  const auto issue = [&](std::uint64_t number, std::string title, std::chrono::seconds age,
                         std::vector<std::string> labels, std::string association,
                         std::uint64_t comments, std::uint64_t reactions, bool open = true) {
    FakeIssue i;
    i.number = number;
    i.title = std::move(title);
    i.created_at = ago(age);
    i.updated_at = ago(age);
    i.open = open;
    i.labels = std::move(labels);
    i.author_association = std::move(association);
    i.comments = comments;
    i.reactions = reactions;
    repo.issues.push_back(std::move(i));
  };
  issue(201, "App crashes on startup", 2h, {}, "NONE", 1, 0);
  issue(202, "Export is broken", 48h, {"bug"}, "MEMBER", 0, 0);
  issue(203, "Feature: add crash reporter", 216h, {}, "MEMBER", 0, 0);
  issue(204, "Typo in readme", 1200h, {}, "MEMBER", 0, 0);
  issue(205, "Slow scrolling", 120h, {"performance"}, "COLLABORATOR", 0, 2);
  issue(206, "Old crash", 1440h, {}, "NONE", 3, 0, /*open=*/false);

  repo.contributors = {json{{"login", "ann"}}, json{{"login", "bob"}}, json{{"login", "dee"}},
                       json{{"email", "Eve@X.org"}, {"type", "Anonymous"}}};
  repo.icon_entries = std::vector<FakeIconEntry>{{"readme.txt", "blob0"}, {"app.png", "blob1"}};
  repo.blobs["blob1"] = "iVBO\nRw0K\n";
  return repo;
}

// Replaces every quoted occurrence of `from` in `text`.
void replace_quoted(std::string& text, const std::string& from, const std::string& to) {
  const std::string quoted = "\"" + from + "\"";
  for (auto at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
    text.replace(at, quoted.size(), "\"" + to + "\"");
    at += to.size() + 2;
  }
}

class FetchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MIREL_FETCH_API_BASE_FROM_ENV) {
      GTEST_SKIP() << "only a build that takes the API address from the environment can "
                      "reach the fake server";
    }
    std::filesystem::create_directories(work / "home");
    std::filesystem::create_directories(work / "cache");
    std::filesystem::create_directories(work / "cwd" / "out");
    std::filesystem::create_directories(work / "scratch");
  }

  std::vector<std::string> environment(bool with_token = true) const {
    std::vector<std::string> env{
        "HOME=" + (work / "home").string(),
        "XDG_CACHE_HOME=" + (work / "cache").string(),
        "PATH=" + (work / "no-gh").string(),
        "MIREL_API_BASE=" + github.base_url(),
    };
    if (with_token) env.push_back("GITHUB_TOKEN=fake-token");
    return env;
  }

  Exit run(std::vector<std::string> args, bool with_token = true, bool closed_stdout = false,
           std::vector<std::string> wrapper = {}) {
    return run_program(
        {std::move(args), environment(with_token), work / "cwd", closed_stdout, std::move(wrapper)},
        work / "scratch");
  }

  std::filesystem::path raw_file(const std::string& name) const {
    return work / "cache" / "mirel-status" / "raw" / name;
  }

  TempDir work;
  FakeGitHub github;
};

TEST_F(FetchProgram, RunOfSeveralRepositories) {
  const Time base = whole_second_now();
  const FakeRepo alpha = alpha_repo(base);
  github.add_repo(alpha);
  FakeRepo broken;
  broken.name = "broken";
  github.add_repo(broken);
  // alpha's and gone's releases requests pass; broken's meets a server error.
  github.inject(Route::Releases, Fault::delayed(0ms), 2);
  github.inject(Route::Releases, Fault::http(500, R"({"message":"Server Error"})"));

  const Time before = now_utc();
  const Exit first =
      run({"octo/alpha", "--snapshot", "out/dev-snapshot.json", "octo/gone", "octo/broken"});
  const Time after = now_utc();

  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, read_file(std::filesystem::path(MIREL_TEST_DATA_DIR) / "run_stdout.txt"));
  EXPECT_EQ(first.err, "graphql budget remaining: Some(4321)\nwrote out/dev-snapshot.json\n");

  // The snapshot file: the run's own times are checked, then masked.
  std::string written = read_file(work / "cwd" / "out" / "dev-snapshot.json");
  const auto snapshot = read_snapshot(written);
  ASSERT_TRUE(snapshot) << snapshot.error();
  ASSERT_EQ(snapshot->repos.size(), 3u);
  const Time run_now = *snapshot->repos[0].last_attempt_at;
  EXPECT_GE(run_now, before);
  EXPECT_GE(*snapshot->last_full_refresh_at, run_now);
  EXPECT_LE(*snapshot->last_full_refresh_at, after);
  replace_quoted(written, format_time(*snapshot->last_full_refresh_at), "<run end>");
  replace_quoted(written, format_time(run_now), "<run now>");
  for (int hours : {1, 2, 3, 5, 26, 48, 72, 120, 216, 240, 241, 480, 960, 1200}) {
    replace_quoted(written, format_time(base - std::chrono::hours(hours)),
                   "<base-" + std::to_string(hours) + "h>");
  }
  for (int minutes : {15, 25, 8905}) {
    replace_quoted(written, format_time(base - std::chrono::minutes(minutes)),
                   "<base-" + std::to_string(minutes) + "m>");
  }
  EXPECT_EQ(written, read_file(std::filesystem::path(MIREL_TEST_DATA_DIR) / "run_snapshot.json"));

  // The raw activity file of the fetched repository only, written compact.
  const std::string raw_text = read_file(raw_file("octo@alpha.json"));
  const RawActivity raw = read_raw_activity(raw_file("octo@alpha.json"));
  EXPECT_EQ(raw_text, raw_activity_to_json(raw));
  EXPECT_EQ(raw.fetched_at, run_now);
  EXPECT_EQ(raw.full_at, run_now);
  EXPECT_EQ(raw.covers_from, base - 240h);  // the latest release is older than a week
  EXPECT_EQ(raw.commits.size(), 5u);
  EXPECT_EQ(raw.prs_opened.size(), 150u);
  EXPECT_EQ(raw.prs_merged.size(), 50u);
  EXPECT_EQ(raw.issues_opened.size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(raw_file("octo@gone.json")));
  EXPECT_FALSE(std::filesystem::exists(raw_file("octo@broken.json")));
  EXPECT_FALSE(std::filesystem::exists(work / "home" / ".mirel_status_config.toml"));

  // A second run starts from the raw file: it asks only for what is new.
  const auto full = github.requests();
  github.clear_requests();
  const Exit second = run({"octo/alpha"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out,
            header_line() + first.out.substr(header_line().size(),
                                             first.out.find("gone ") - header_line().size()));
  const auto incremental = github.requests();
  const auto count = [](const std::vector<RecordedRequest>& requests, Route route) {
    return std::count_if(requests.begin(), requests.end(),
                         [route](const RecordedRequest& r) { return r.route == route; });
  };
  EXPECT_EQ(count(full, Route::Activity), 2);
  EXPECT_EQ(count(incremental, Route::Activity), 1);
  EXPECT_LT(incremental.size(), full.size() - 2);  // gone and broken asked once each
  ASSERT_EQ(count(incremental, Route::History), 1);
  for (const auto& request : incremental) {
    if (request.route == Route::History) {
      // Ten minutes before the previous fetch, not the release's time.
      const auto since = parse_time(request.variables.at("since").get<std::string>());
      ASSERT_TRUE(since);
      EXPECT_GE(*since, std::chrono::floor<std::chrono::seconds>(run_now - 10min));
    }
  }
  const RawActivity raw_after = read_raw_activity(raw_file("octo@alpha.json"));
  EXPECT_EQ(raw_after.full_at, run_now);  // kept: no full fetch this time
  EXPECT_GT(*raw_after.fetched_at, run_now);
  EXPECT_EQ(raw_after.prs_opened, raw.prs_opened);
}

TEST_F(FetchProgram, RunsAtOnceOnOneCacheAllSaveTheirRawFiles) {
  // Several runs rewrite the same raw files at nearly the same moments; each write
  // must succeed and leave one run's whole document.
  const Time base = whole_second_now();
  constexpr int REPOS = 20;
  std::vector<std::string> slugs;
  for (int i = 0; i < REPOS; ++i) {
    FakeRepo repo = alpha_repo(base);
    repo.name = "r" + std::to_string(i);
    repo.pulls.resize(10);  // one activity page: quick fetches, close together
    slugs.push_back("octo/" + repo.name);
    github.add_repo(std::move(repo));
  }
  constexpr int RUNS = 4;
  std::vector<Started> started;
  for (int run = 0; run < RUNS; ++run) {
    const auto scratch = work / ("scratch-" + std::to_string(run));
    std::filesystem::create_directories(scratch);
    started.push_back(start_program({slugs, environment(), work / "cwd"}, scratch));
  }
  for (int run = 0; run < RUNS; ++run) {
    const Exit exit = wait_for(started[run]);
    EXPECT_EQ(exit.status, 0) << "run " << run << ": " << exit.err;
    EXPECT_EQ(exit.err, "graphql budget remaining: Some(4321)\n") << "run " << run;
    EXPECT_THAT(exit.out, ::testing::Not(HasSubstr("ERROR"))) << "run " << run;
  }

  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(raw_file(""))) {
    names.push_back(item.path().filename());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(REPOS));  // and no temporary files
  for (const auto& name : names) {
    const RawActivity raw = read_raw_activity(raw_file(name));
    EXPECT_EQ(read_file(raw_file(name)), raw_activity_to_json(raw)) << name;
    EXPECT_EQ(raw.prs_opened.size(), 10u) << name;
  }
}

TEST_F(FetchProgram, WithoutTokenOnlyTheErrorLine) {
  if (std::filesystem::exists("/usr/bin/gh") || std::filesystem::exists("/usr/local/bin/gh")) {
    GTEST_SKIP() << "a gh installed in a fixed place could find a token";
  }
  const Exit exit = run({"octo/alpha", "--snapshot", "out/s.json"}, /*with_token=*/false);
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err,
            "no GitHub token: set github_token in ~/.mirel_status_config.toml, export "
            "GITHUB_TOKEN, or run `gh auth login`\n");
  EXPECT_TRUE(github.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(work / "cwd" / "out" / "s.json"));
}

TEST_F(FetchProgram, ConfiguredRepositoriesWhenNoneAreNamed) {
  write_file(work / "home" / ".mirel_status_config.toml",
             "repos = [\"https://github.com/octo/gone\", \"octo/missing\"]\n");
  const Exit exit = run({});
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.out,
            header_line() + not_accessible_line("octo/gone") + not_accessible_line("octo/missing"));
  EXPECT_EQ(exit.err, "graphql budget remaining: None\n");
}

TEST_F(FetchProgram, OversizedConfigurationAndRawFileAreSetAside) {
  // 100 GB each, sparse: the run must neither take them in nor die of them.
  for (const auto& path :
       {work / "home" / ".mirel_status_config.toml", raw_file("octo@missing.json")}) {
    std::filesystem::create_directories(path.parent_path());
    make_oversized_entry(oversized_entries().front(), path);
  }
  const Exit exit = run({"octo/missing"});
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.out, header_line() + not_accessible_line("octo/missing"));
  EXPECT_EQ(exit.err, "graphql budget remaining: None\n");
}

// What a raw file just under its bound may cost the program: 2 GB of address space, as
// on a small machine. A sanitized build reserves terabytes of address space for itself
// and there gets a resident limit instead, which is larger for the sanitizer's own
// bookkeeping and still far below what a reader of 75 bytes a byte needs.
std::vector<std::string> memory_cap() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  return {"/usr/bin/env",
          std::string("ASAN_OPTIONS=") + (options ? options : "") + ":hard_rss_limit_mb=4000"};
#else
  return {"/usr/bin/prlimit", "--as=2000000000", "--"};
#endif
}

TEST_F(FetchProgram, RawFileJustUnderItsBoundIsReadWithinTheCap) {
  const Time base = whole_second_now();
  github.add_repo(alpha_repo(base));
  const auto path = raw_file("octo@alpha.json");
  std::filesystem::create_directories(path.parent_path());
  for (const RawFill fill : {RawFill::UnreadNumbers, RawFill::Commits}) {
    SCOPED_TRACE(std::string(raw_fill_name(fill)));
    write_large_raw_file(path, RAW_FILE_LIMIT - 1, fill, base - 1h);
    const Exit exit = run({"octo/alpha"}, true, false, memory_cap());
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.err, "graphql budget remaining: Some(4321)\n");
    // The file was read, not given up: its commits were kept beside the fetched ones
    // ("c00" first, then the file's "c0000000000"), and the member nobody reads is gone.
    std::string start(4096, '\0');
    std::ifstream(path, std::ios::binary).read(start.data(), std::streamsize(start.size()));
    EXPECT_THAT(start, HasSubstr(R"("commits":{"c00":[)"));
    EXPECT_EQ(start.find(R"("c0000000000":[)") != std::string::npos, fill == RawFill::Commits);
    EXPECT_EQ(start.find("unread"), std::string::npos);
  }
}

TEST_F(FetchProgram, RefusalsAndOutputFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool closed_stdout;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"final option without a path",
       {"octo/gone", "--snapshot"},
       false,
       2,
       "--snapshot needs a file path after it\n"},
      {"argument not UTF-8",
       {"octo/\xc3"},
       false,
       2,
       "not a repository name (not valid UTF-8): octo/\xef\xbf\xbd\n"},
      {"snapshot folder missing",
       {"octo/gone", "--snapshot", "nowhere/s.json"},
       false,
       3,
       "graphql budget remaining: None\n"
       "could not write snapshot: nowhere/s.json: No such file or directory\n"},
      {"standard output closed",
       {"octo/gone"},
       true,
       3,
       "could not write to standard output: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    github.clear_requests();
    const Exit exit = run(c.args, true, c.closed_stdout);
    EXPECT_EQ(exit.status, c.status) << c.name;
    EXPECT_EQ(exit.err, c.err) << c.name;
    if (c.status == 2) {
      EXPECT_EQ(exit.out, "") << c.name;
      EXPECT_TRUE(github.requests().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace mirel::testing
