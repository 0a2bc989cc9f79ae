#include "mirel/app/shell_open.h"

#include <glib.h>

#include <array>
#include <memory>

namespace mirel::app {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<void, std::string> shell_open(const std::string& target) {
  std::string program = "xdg-open";
  std::string argument = target;
  std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
  GError* raw_error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate
  // child that it waits for at once, so the program ends up with init as its parent
  // and nothing is left for us to reap.
  const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH,
                                         nullptr, nullptr, nullptr, &raw_error);
  const std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!started) return fail(std::string(error ? error->message : "could not start xdg-open"));
  return {};
}

}  // namespace mirel::app
