/*
 * Tests the built-in file lookup. page_file serves each page file, named with a leading slash,
 * exactly as the source tree's ui directory holds it, and refuses any other path with an error
 * that names it. built_in_file finds the bridge script and icons by relative path.
 * page_file_mime_type maps file extensions to content types.
 */
#include "built_in_files.h"

#include <gtest/gtest.h>

#include <string>

#include "mirel/testing/file.h"

namespace mirel::app::gtk {
namespace {

// Copies exactly the size that g_bytes_get_data reports, not up to a terminator, so zero bytes
// inside a file still compare.
std::string text(const BytesPtr& bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return {data, size};
}

TEST(BuiltInFiles, ServesEachPageFileAsItIsInTheSourceTree) {
  for (const char* name :
       {"index.html", "style.css", "model.js", "api.js", "settings.js", "patch.js", "app.js"}) {
    SCOPED_TRACE(name);
    auto bytes = page_file(std::string("/") + name);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(text(*bytes),
              mirel::testing::read_file(std::string(MIREL_SOURCE_DIR) + "/ui/" + name));
  }
}

TEST(BuiltInFiles, RefusesWhatIsNoPageFile) {
  // Parent steps, subdirectories, hidden names and the bare root are refused, even for bridge.js,
  // which built_in_file serves.
  for (const char* path : {"/", "", "/missing.js", "/../bridge.js", "/icons/32x32.png", "/.hidden",
                           "/tests/model.test.mjs"}) {
    SCOPED_TRACE(path);
    auto bytes = page_file(path);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), std::string("no page file ") + path);
  }
}

TEST(BuiltInFiles, BuiltInIconsAndBridgeScriptAreThere) {
  // Unlike page_file, built_in_file takes paths without a leading slash.
  for (const char* path : {"bridge.js", "icons/16x16.png", "icons/256x256.png", "icons/tray.png"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(built_in_file(path).has_value());
  }
  EXPECT_EQ(built_in_file("icons/17x17.png").error(), "no built-in file icons/17x17.png");
}

TEST(BuiltInFiles, MimeTypes) {
  // An unknown extension such as .txt falls back to application/octet-stream, and .mjs counts as
  // JavaScript.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},       {"/style.css", "text/css"},
      {"/app.js", "text/javascript"},     {"/lib.mjs", "text/javascript"},
      {"/data.json", "application/json"}, {"/mark.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},         {"/notes.txt", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(page_file_mime_type(name), type) << name;
}

}  // namespace
}  // namespace mirel::app::gtk
