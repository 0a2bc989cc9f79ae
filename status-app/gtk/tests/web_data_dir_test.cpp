/*
 * Checks that web_data_dir and web_cache_dir follow the XDG variables with HOME fixed: each table
 * case sets XDG_DATA_HOME and expects its path, and a separate test expects the cache under
 * XDG_CACHE_HOME.
 */
#include "page/web_data_dir.h"

#include <gtest/gtest.h>

#include "mirel/testing/env.h"

namespace mirel::app::gtk {
namespace {

using mirel::testing::SavedEnv;
using mirel::testing::set_env;

struct DataDirCase {
  const char* name;
  const char* data_home;  // null: unset
  const char* expected;
};

// Only an absolute XDG_DATA_HOME is used; a relative, empty or unset one falls back to
// HOME/.local/share, giving /home/ada/.local/share/mirel-status.
const DataDirCase kCases[] = {
    {"absolute_data_home", "/data/home", "/data/home/mirel-status"},
    {"relative_data_home", "relative/data", "/home/ada/.local/share/mirel-status"},
    {"empty_data_home", "", "/home/ada/.local/share/mirel-status"},
    {"unset_data_home", nullptr, "/home/ada/.local/share/mirel-status"},
};

TEST(WebDataDir, FollowsTheDataHome) {
  SavedEnv home("HOME");
  SavedEnv data_home("XDG_DATA_HOME");
  set_env("HOME", "/home/ada");
  for (const auto& c : kCases) {
    // Names the failing case in assertion output.
    SCOPED_TRACE(c.name);
    set_env("XDG_DATA_HOME", c.data_home);
    auto dir = web_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(WebDataDir, CacheLivesInTheProgramsCacheFolder) {
  SavedEnv home("HOME");
  SavedEnv cache_home("XDG_CACHE_HOME");
  set_env("HOME", "/home/ada");
  set_env("XDG_CACHE_HOME", "/caches");
  EXPECT_EQ(web_cache_dir().value().string(), "/caches/mirel-status/webkit");
}

}  // namespace
}  // namespace mirel::app::gtk
