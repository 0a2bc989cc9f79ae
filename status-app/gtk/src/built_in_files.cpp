/*
 * Reads files from the GResource bundle linked into the program, all below one root path.
 * page_file narrows a page address path to a single file name in the ui/ folder before calling
 * built_in_file. page_file_mime_type picks the type from the name's extension. Both lookups return
 * their own message instead of GLib's error.
 */
#include "built_in_files.h"

#include <gio/gio.h>

#include <array>
#include <utility>

// The resource compiler writes C declarations without C++ linkage.
extern "C" {
#include "shell_resources.h"
}

namespace mirel::app::gtk {
namespace {

constexpr std::string_view kRoot = "/com/dallowmeade/mirel-status/";

struct MimeType {
  std::string_view extension;
  std::string_view type;
};
// Module scripts load only with a script type.
constexpr std::array kMimeTypes{
    MimeType{".html", "text/html"},        MimeType{".css", "text/css"},
    MimeType{".js", "text/javascript"},    MimeType{".mjs", "text/javascript"},
    MimeType{".json", "application/json"}, MimeType{".svg", "image/svg+xml"},
    MimeType{".png", "image/png"},
};

}  // namespace

// The path is appended to the root as it is, so it must not start with "/".
Result<BytesPtr, std::string> built_in_file(std::string_view path) {
  const std::string full = std::string(kRoot) + std::string(path);
  GError* error = nullptr;
  GBytes* bytes = g_resource_lookup_data(mirel_shell_get_resource(), full.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == nullptr) {
    g_error_free(error);
    return fail("no built-in file " + std::string(path));
  }
  return BytesPtr(bytes);
}

Result<BytesPtr, std::string> page_file(std::string_view uri_path) {
  std::string_view name = uri_path;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // Example: "/index.html" becomes "ui/index.html". "/a/b" and "/../x" are refused for their
  // slash, and "/.hidden" and "/.." for their leading dot.
  if (name.empty() || name.find('/') != std::string_view::npos || name.starts_with(".")) {
    return fail("no page file " + std::string(uri_path));
  }
  auto bytes = built_in_file("ui/" + std::string(name));
  // The lookup's message is replaced, so the error names the address path asked for.
  if (!bytes) return fail("no page file " + std::string(uri_path));
  return bytes;
}

// Case-sensitive and first match wins: "logo.PNG" is served as application/octet-stream.
std::string_view page_file_mime_type(std::string_view name) {
  for (const auto& [extension, type] : kMimeTypes) {
    if (name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace mirel::app::gtk
