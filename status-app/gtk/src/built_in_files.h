#pragma once
// The page files and images compiled into the program (a GResource built from ui/ and
// the icons), looked up by name and served with their MIME types.
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

#include "mirel/result.h"

namespace mirel::app::gtk {

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

/// The built-in file at `path` below the program's resource root ("ui/index.html",
/// "bridge.js", "icons/32x32.png"); an error names what is missing.
[[nodiscard]] Result<BytesPtr, std::string> built_in_file(std::string_view path);

/// The built-in file that the page address path `uri_path` ("/index.html") names; only
/// plain file names of the page folder are served.
[[nodiscard]] Result<BytesPtr, std::string> page_file(std::string_view uri_path);

/// The MIME type a page file is served with, from its name.
[[nodiscard]] std::string_view page_file_mime_type(std::string_view name);

}  // namespace mirel::app::gtk
