/*
 * Checks that home_dir takes HOME when usable and otherwise the user database, and that cache_dir
 * uses an absolute XDG_CACHE_HOME or else HOME's .cache, adding mirel-status; the fixture saves
 * both variables and puts them back after each test.
 */
#include "mirel/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "mirel/testing/env.h"

namespace mirel {
namespace {

using testing::set_env;

// Lets one test set or clear HOME and XDG_CACHE_HOME, and puts them back after.
class Paths : public ::testing::Test {
 protected:
  const testing::SavedEnv home_{"HOME"};
  const testing::SavedEnv xdg_cache_home_{"XDG_CACHE_HOME"};
};

std::optional<std::filesystem::path> password_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  // A missing entry or an empty home directory counts as none, the result the test then expects
  // from home_dir.
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return {};
  return std::filesystem::path(entry->pw_dir);
}

TEST_F(Paths, HomeComesFromTheEnvironmentElseThePasswordDatabase) {
  set_env("HOME", "/home/someone");
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/someone"));

  for (const char* unusable : {"", static_cast<const char*>(nullptr)}) {
    set_env("HOME", unusable);
    EXPECT_EQ(home_dir(), password_database_home());
  }
}

TEST_F(Paths, CacheFolderPrefersAnAbsoluteXdgCacheHome) {
  struct Case {
    const char* home;
    const char* xdg_cache_home;
    std::string_view expected;
  };
  // A relative XDG_CACHE_HOME is ignored just like an unset or empty one.
  const Case cases[] = {
      {"/home/u", "/var/cache/u", "/var/cache/u/mirel-status"},
      {"/home/u", nullptr, "/home/u/.cache/mirel-status"},
      {"/home/u", "", "/home/u/.cache/mirel-status"},
      {"/home/u", "relative/cache", "/home/u/.cache/mirel-status"},
  };
  for (const auto& c : cases) {
    set_env("HOME", c.home);
    set_env("XDG_CACHE_HOME", c.xdg_cache_home);
    EXPECT_EQ(cache_dir(), std::filesystem::path(c.expected)) << c.xdg_cache_home;
  }
}

}  // namespace
}  // namespace mirel
