/*
 * Tests which token resolve_token picks: the configured value first, then GITHUB_TOKEN, then
 * GH_TOKEN, then each candidate program in turn. Each value is trimmed of white space and passed
 * over when it is blank or not valid UTF-8. The fixture unsets both token variables and points
 * PATH at a temporary folder, so the fake `gh` scripts written there are the only programs the
 * search can find.
 */
#include "mirel/github/token.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mirel/testing/env.h"
#include "mirel/testing/file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

using testing::SavedEnv;
using testing::set_env;

// Each test runs with both token variables unset and PATH holding only a temporary
// folder, where it can put a fake `gh`.
class TokenSearch : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so the SavedEnv members already exist when these
  // variables are cleared.
  void SetUp() override {
    ::unsetenv("GITHUB_TOKEN");
    ::unsetenv("GH_TOKEN");
    ::setenv("PATH", bin_.c_str(), 1);
  }

  // Writes an executable shell script named `name` into the PATH folder.
  fs::path write_program(const std::string& name, const std::string& body) {
    const fs::path path = bin_ / name;
    testing::write_file(path, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be run as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  Result<std::string, GitHubError> resolve(const std::string& configured,
                                           std::vector<std::string> programs = {"gh"}) {
    Config config;
    config.github_token = configured;
    // The views point into `programs`, a by-value parameter that lives until this function
    // returns.
    const std::vector<std::string_view> views(programs.begin(), programs.end());
    return resolve_token(config, views);
  }

  // Declared before `bin_`, so the temporary folder exists when `bin_` is set from it.
  const testing::TempDir temp_;
  const fs::path bin_ = temp_.path();
  const SavedEnv github_token_{"GITHUB_TOKEN"};
  const SavedEnv gh_token_{"GH_TOKEN"};
  const SavedEnv path_{"PATH"};
};

TEST_F(TokenSearch, ConfigurationThenGitHubTokenThenGhToken) {
  struct Case {
    std::string configured;
    std::optional<std::string> github_token;
    std::optional<std::string> gh_token;
    std::string expected;
  };
  // Trimming also covers Unicode spaces: in the last case the no-break space and em space around
  // "a b" are dropped. A configured value of only spaces counts as unset, so GITHUB_TOKEN wins.
  const Case cases[] = {
      {"  abc  ", "env", "gh", "abc"},
      {"   ", "env", "gh", "env"},
      {"", "\n", "x", "x"},
      {"", "one", "two", "one"},
      {"", std::nullopt, " two\t", "two"},
      {"", "\xFF\xFE", "y", "y"},  // not valid UTF-8: passed over
      {"\xC2\xA0 a b \xE2\x80\x83", std::nullopt, std::nullopt, "a b"},
  };
  for (const auto& c : cases) {
    set_env("GITHUB_TOKEN", c.github_token);
    set_env("GH_TOKEN", c.gh_token);
    EXPECT_EQ(resolve(c.configured), c.expected) << c.configured;
  }
}

TEST_F(TokenSearch, AsksGhWithAuthTokenAndNoInput) {
  // Fails unless called with exactly "auth token" and an input that is empty at once.
  write_program("gh",
                "[ \"$#\" = 2 ] && [ \"$1\" = auth ] && [ \"$2\" = token ] || exit 3\n"
                "[ -z \"$(cat)\" ] || exit 4\n"
                "echo 'noise' >&2\n"
                "printf 'gho_from_gh\\n'\n");
  EXPECT_EQ(resolve(""), "gho_from_gh");
}

TEST_F(TokenSearch, GhThatFailsOrPrintsNothingIsPassedOver) {
  struct Case {
    std::string script;
    std::string description;
  };
  const Case cases[] = {
      {"echo not-logged-in; exit 1\n", "exit code 1"},
      {"printf ' \\n\\t \\n'\n", "only white space"},
      // Output before the signal: only the wait status can tell it from a token.
      {"printf 'partial\\n'; kill -9 $$\n", "killed by a signal"},
  };
  for (const auto& c : cases) {
    write_program("gh", c.script);
    // Each case overwrites the same `gh`, so every case runs on its own script.
    EXPECT_EQ(resolve(""), fail(GitHubError::no_token())) << c.description;
  }
}

TEST_F(TokenSearch, FallsThroughTheCandidatesInOrder) {
  write_program("gh", "exit 1\n");
  const auto second = write_program("gh-second", "printf 'second\\n'\n");
  const auto third = write_program("gh-third", "printf 'third\\n'\n");
  // The missing path and the failing `gh` are both passed over, and the search stops at the first
  // program that prints a token.
  EXPECT_EQ(resolve("", {"gh", (bin_ / "missing").string(), second.string(), third.string()}),
            "second");
}

TEST_F(TokenSearch, OutputIsDecodedLossily) {
  // The byte 0xFF is not valid UTF-8, so it comes back as U+FFFD, encoded as EF BF BD.
  write_program("gh", "printf 'ab\\377c\\n'\n");
  EXPECT_EQ(resolve(""),
            "ab\xEF\xBF\xBD"
            "c");
}

TEST_F(TokenSearch, NothingAnywhereIsNoToken) {
  const auto result = resolve("", {"gh", (bin_ / "missing").string()});
  EXPECT_EQ(result, fail(GitHubError::no_token()));
}

TEST_F(TokenSearch, WithoutPathTheCurrentFolderIsNotSearched) {
  write_program("gh", "printf 'from-current-folder\\n'\n");
  const fs::path previous = fs::current_path();
  fs::current_path(bin_);
  ::unsetenv("PATH");
  const auto result = resolve("");
  // The folder is restored before the check, so a failure does not leave later tests running in
  // the temporary folder.
  fs::current_path(previous);
  EXPECT_EQ(result, fail(GitHubError::no_token()));
}

TEST_F(TokenSearch, EnvironmentWinsOverGh) {
  write_program("gh", "printf 'from-gh\\n'\n");
  ::setenv("GH_TOKEN", "from-env", 1);
  EXPECT_EQ(resolve(""), "from-env");
}

}  // namespace
}  // namespace mirel
