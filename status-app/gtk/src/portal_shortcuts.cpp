#include "portal_shortcuts.h"

#include <cstdlib>
#include <string_view>

#include "accelerator.h"
#include "portal.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "toggle_window";

std::string refusal(std::string_view step, guint32 code) {
  if (code == 1) return "the user declined to " + std::string(step);
  return "the desktop portal did not " + std::string(step) + " (response " + std::to_string(code) +
         ")";
}

}  // namespace

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display != nullptr && *display != '\0') ||
         (type != nullptr && std::string_view(type) == "wayland");
}

ShellResult PortalShortcuts::bind(const Shortcut& shortcut,
                                  std::function<void(ShortcutState)> handler,
                                  std::chrono::milliseconds patience) {
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return fail(trigger.error());
  if (!session_.empty()) return fail(std::string("the desktop portal holds a shortcut already"));
  if (!bus_) bus_ = session_bus();
  if (!bus_) return fail(std::string("there is no session bus to reach the desktop portal"));
  const auto deadline = std::chrono::steady_clock::now() + patience;

  const std::string token = "mirel_" + std::to_string(++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(token.c_str()));
  auto created = portal_request(bus_.get(), kInterface, "CreateSession",
                                g_variant_new("(a{sv})", &options), deadline);
  if (!created) return fail(created.error());
  if (created->code != 0) return fail(refusal("open a shortcut session", created->code));
  std::string session;
  if (GVariant* handle =
          g_variant_lookup_value(created->results.get(), "session_handle", nullptr)) {
    // A string in older portals, an object path in newer ones.
    if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) {
      session = g_variant_get_string(handle, nullptr);
    }
    g_variant_unref(handle);
  }
  if (!g_variant_is_object_path(session.c_str())) {
    return fail(std::string("the desktop portal opened no usable shortcut session"));
  }

  // Listening before binding: the first press may follow the answer at once.
  session_ = session;
  handler_ = std::move(handler);
  activated_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kInterface, "Activated",
                                                  kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &PortalShortcuts::on_signal, this, nullptr);
  deactivated_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kInterface, "Deactivated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal, this, nullptr);

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description",
                        g_variant_new_string(description_.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                        g_variant_new_string(trigger->c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&properties));
  const std::string bind_token = "mirel_" + std::to_string(++tokens_);
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                        g_variant_new_string(bind_token.c_str()));
  auto bound = portal_request(
      bus_.get(), kInterface, "BindShortcuts",
      g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &bind_options),
      deadline);
  if (!bound || bound->code != 0) {
    release_all();
    return fail(bound ? refusal("bind the shortcut", bound->code) : bound.error());
  }
  return {};
}

void PortalShortcuts::release_all() {
  if (session_.empty()) return;
  g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
  activated_ = deactivated_ = 0;
  // No answer is awaited: the session ends with this program's connection anyway.
  g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(),
                         "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  session_.clear();
  handler_ = nullptr;
}

void PortalShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant* parameters, gpointer self) {
  auto* shortcuts = static_cast<PortalShortcuts*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (shortcuts->session_ != session || std::string_view(id) != kShortcutId) return;
  if (!shortcuts->handler_) return;
  // Copied: the handler may unbind, and so replace, the shortcut it runs for.
  const auto handler = shortcuts->handler_;
  handler(std::string_view(signal) == "Activated" ? ShortcutState::Pressed
                                                  : ShortcutState::Released);
}

}  // namespace mirel::app::gtk
