#include "shortcut/portal_shortcuts.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "shortcut/accelerator.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "toggle_window";

std::string refusal(std::string_view step, guint32 code) {
  if (code == 1) return "the user declined to " + std::string(step);
  return "the desktop portal did not " + std::string(step) + " (response " + std::to_string(code) +
         ")";
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

// The desktop's description of the keys of this program's shortcut in an answer's
// "shortcuts" (a(sa{sv})), or nothing when the list lacks it. A portal may answer with
// success and bind nothing (one that takes shortcuts only at CreateSession, say): only the
// list tells.
std::optional<std::string> listed_keys(GVariant* results) {
  if (results == nullptr) return std::nullopt;
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (list == nullptr) return std::nullopt;
  std::optional<std::string> keys;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (!keys && g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    if (std::string_view(id) == kShortcutId) {
      const char* description = "";
      g_variant_lookup(properties, "trigger_description", "&s", &description);
      keys = description;
    }
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return keys;
}

}  // namespace

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display != nullptr && *display != '\0') ||
         (type != nullptr && std::string_view(type) == "wayland");
}

GVariant* PortalShortcuts::shortcut_list(const std::string& trigger) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description",
                        g_variant_new_string(description_.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                        g_variant_new_string(trigger.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&properties));
  return g_variant_builder_end(&shortcuts);
}

std::string PortalShortcuts::next_request_token() {
  return std::string(kPortalSessionToken) + "_" + std::to_string(++requests_);
}

void PortalShortcuts::bind(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                           std::function<void(ShortcutOutcome)> done,
                           std::chrono::milliseconds patience) {
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return done(ShortcutOutcome::failed(trigger.error()));
  if (wanted_ || !session_.empty()) {
    return done(ShortcutOutcome::failed("the desktop portal holds a shortcut already"));
  }
  if (!bus_) bus_ = session_bus();
  if (!bus_) {
    return done(ShortcutOutcome::failed("there is no session bus to reach the desktop portal"));
  }
  wanted_ = Wanted{shortcut, *trigger, std::chrono::steady_clock::now() + patience};
  handler_ = std::move(handler);
  done_ = SayOnce<ShortcutOutcome>(std::move(done));
  create_session_when_free();
}

void PortalShortcuts::create_session_when_free() {
  // A CreateSession of a bind let go of may still be out, or the portal still closing the
  // last session: the next one opens under the same token, and so at the same path, only
  // once the path is free.
  if (wanted_ && !creating_ && closing_ == 0) create_session();
}

void PortalShortcuts::create_session() {
  const std::string token = next_request_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(kPortalSessionToken));
  // Some portals (KDE Plasma 5.27's) register only the shortcuts named here, and their
  // BindShortcuts merely reports them.
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(wanted_->trigger));
  creating_for_wanted_ = true;
  creating_ =
      PortalRequest::start(bus_.get(), kInterface, "CreateSession",
                           g_variant_new("(a{sv})", &options), token, left_until(wanted_->deadline),
                           [this](PortalOutcome created) { on_session(std::move(created)); });
}

void PortalShortcuts::on_session(PortalOutcome created) {
  // The request is done with; it goes once its callback has returned.
  const std::unique_ptr<PortalRequest> finished = std::move(creating_);
  std::string session;
  if (created && created->code == 0) {
    if (GVariant* handle =
            g_variant_lookup_value(created->results.get(), "session_handle", nullptr)) {
      // A string in older portals, an object path in newer ones.
      if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
          g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) {
        session = g_variant_get_string(handle, nullptr);
      }
      g_variant_unref(handle);
    }
  }
  if (!creating_for_wanted_) {
    // Nobody wants this session any more. It may exist even without an answer (given up
    // at the time limit): closing the documented path makes sure.
    close_session_at(
        session.empty() ? portal_object_path(bus_.get(), "session", kPortalSessionToken) : session);
    return;
  }
  if (!created) {
    close_session_at(portal_object_path(bus_.get(), "session", kPortalSessionToken));
    return settle(ShortcutOutcome::failed(created.error()));
  }
  if (created->code == 1) {
    return settle(ShortcutOutcome::declined("the user declined to open a shortcut session"));
  }
  if (created->code != 0)
    return settle(ShortcutOutcome::failed(refusal("open a shortcut session", created->code)));
  if (!g_variant_is_object_path(session.c_str())) {
    return settle(ShortcutOutcome::failed("the desktop portal opened no usable shortcut session"));
  }

  // Listening before binding: the first press may follow the answer at once.
  session_ = session;
  activated_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kInterface, "Activated",
                                                  kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &PortalShortcuts::on_signal, this, nullptr);
  deactivated_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kInterface, "Deactivated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal, this, nullptr);

  const std::string token = next_request_token();
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  binding_ = PortalRequest::start(bus_.get(), kInterface, "BindShortcuts",
                                  g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(),
                                                shortcut_list(wanted_->trigger), "", &bind_options),
                                  token, left_until(wanted_->deadline),
                                  [this](PortalOutcome bound) { on_bound(std::move(bound)); });
}

void PortalShortcuts::on_bound(PortalOutcome bound) {
  const std::unique_ptr<PortalRequest> finished = std::move(binding_);
  if (!bound) return settle(ShortcutOutcome::failed(bound.error()));
  if (bound->code == 1) return settle(ShortcutOutcome::declined(refusal("bind the shortcut", 1)));
  if (bound->code != 0) {
    return settle(ShortcutOutcome::failed(refusal("bind the shortcut", bound->code)));
  }
  const auto keys = listed_keys(bound->results.get());
  if (!keys) {
    return settle(
        ShortcutOutcome::failed("the desktop portal answered without binding the shortcut"));
  }
  // A desktop may keep keys its user (or an earlier run) chose for this shortcut.
  const bool other_keys = describes_other_keys(*keys, wanted_->shortcut);
  settle(ShortcutOutcome::bound(other_keys ? *keys : std::string()));
}

void PortalShortcuts::settle(ShortcutOutcome outcome) {
  wanted_.reset();
  if (!outcome.is_bound()) {
    handler_ = nullptr;
    close_session();
  }
  done_(std::move(outcome));
}

void PortalShortcuts::close_session() {
  if (session_.empty()) return;
  g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
  activated_ = deactivated_ = 0;
  close_session_at(session_);
  session_.clear();
}

void PortalShortcuts::close_session_at(const std::string& path) {
  ++closing_;
  g_dbus_connection_call(bus_.get(), kPortalName, path.c_str(), "org.freedesktop.portal.Session",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &PortalShortcuts::on_closed, new std::weak_ptr<PortalShortcuts*>(self_));
}

void PortalShortcuts::on_closed(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::weak_ptr<PortalShortcuts*>> weak(
      static_cast<std::weak_ptr<PortalShortcuts*>*>(data));
  // Closed, or there was nothing to close: either way the path is free.
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) {
    g_variant_unref(reply);
  }
  if (const auto self = weak->lock()) {
    --(*self)->closing_;
    (*self)->create_session_when_free();
  }
}

void PortalShortcuts::release_all() {
  binding_.reset();
  // A CreateSession still out is left to be answered: the session it opens is closed then.
  creating_for_wanted_ = false;
  wanted_.reset();
  handler_ = nullptr;
  close_session();
  done_(ShortcutOutcome::withdrawn());
}

PortalShortcuts::~PortalShortcuts() {
  release_all();
  // Nothing will be here for the answers: what is still out is taken back by its
  // documented path, not waited for.
  self_.reset();
  if (creating_) {
    creating_.reset();
    close_portal_object(bus_.get(), portal_object_path(bus_.get(), "session", kPortalSessionToken),
                        "org.freedesktop.portal.Session");
  }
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
