#include "mirel/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace mirel {
namespace {

// Sets or clears HOME and XDG_CACHE_HOME for one test and puts them back after.
class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [name, value] : saved_) {
      if (const char* old = std::getenv(name)) value = old;
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"HOME", {}},
                                                                  {"XDG_CACHE_HOME", {}}};
};

std::optional<std::filesystem::path> password_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return {};
  return std::filesystem::path(entry->pw_dir);
}

using Paths = Environment;

TEST_F(Paths, HomeComesFromTheEnvironmentElseThePasswordDatabase) {
  set("HOME", "/home/someone");
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/someone"));

  for (const char* unusable : {"", static_cast<const char*>(nullptr)}) {
    set("HOME", unusable);
    EXPECT_EQ(home_dir(), password_database_home());
  }
}

TEST_F(Paths, CacheFolderPrefersAnAbsoluteXdgCacheHome) {
  struct Case {
    const char* home;
    const char* xdg_cache_home;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/home/u", "/var/cache/u", "/var/cache/u/mirel-status"},
      {"/home/u", nullptr, "/home/u/.cache/mirel-status"},
      {"/home/u", "", "/home/u/.cache/mirel-status"},
      {"/home/u", "relative/cache", "/home/u/.cache/mirel-status"},
  };
  for (const auto& c : cases) {
    set("HOME", c.home);
    set("XDG_CACHE_HOME", c.xdg_cache_home);
    EXPECT_EQ(cache_dir(), std::filesystem::path(c.expected)) << c.xdg_cache_home;
  }
}

}  // namespace
}  // namespace mirel
