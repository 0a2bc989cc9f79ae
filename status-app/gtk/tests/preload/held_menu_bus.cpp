// Preloaded into the shell probe by a display test. The menu library (libdbusmenu) looks
// the session bus up with g_bus_get before it puts a menu on the bus; its lookups are held
// here until the process gets SIGUSR1, so that the test sees what the program does while
// its menu is not on the bus yet. Every other caller goes straight through.
#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <string_view>
#include <vector>

namespace {

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

struct HeldLookup {
  GBusType type;
  GCancellable* cancellable;  // a reference of its own, or null
  GAsyncReadyCallback callback;
  gpointer data;
};

BusGet real_bus_get() { return reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get")); }

// Touched on the loop thread only: the menu library looks the bus up there, and the
// signal is handled there.
std::vector<HeldLookup> held;
bool released = false;

gboolean release(gpointer) {
  released = true;
  for (const HeldLookup& lookup : held) {
    real_bus_get()(lookup.type, lookup.cancellable, lookup.callback, lookup.data);
    if (lookup.cancellable != nullptr) g_object_unref(lookup.cancellable);
  }
  held.clear();
  return G_SOURCE_REMOVE;
}

// Told by where the answer goes: the call itself may be a tail call, with no return
// address in the library.
bool for_menu_library(GAsyncReadyCallback callback) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(callback), &info) != 0 && info.dli_fname != nullptr &&
         std::string_view(info.dli_fname).find("libdbusmenu") != std::string_view::npos;
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  if (released || !for_menu_library(callback)) {
    real_bus_get()(type, cancellable, callback, data);
    return;
  }
  if (held.empty()) g_unix_signal_add(SIGUSR1, &release, nullptr);
  held.push_back({type, cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr,
                  callback, data});
}
