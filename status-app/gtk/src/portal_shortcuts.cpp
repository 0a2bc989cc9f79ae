/*
 * Binds one global shortcut through the portal's GlobalShortcuts interface in two requests made
 * one after the other. bind() starts CreateSession; on_session() reads the session handle,
 * subscribes to Activated and Deactivated and starts BindShortcuts; on_bound() checks that the
 * answer lists the shortcut. pending_ holds whichever request is awaited and done_ the caller's
 * callback, which settle() tells once. On failure, release_all() undoes whatever was set up. Both
 * requests share one deadline, so patience covers the whole bind.
 */
#include "portal_shortcuts.h"

#include <cstdlib>
#include <string_view>

#include "accelerator.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "toggle_window";

// Turns a non-zero response code into a reason: 1 is the user's refusal; any other, such as 2,
// reads "the desktop portal did not bind the shortcut (response 2)".
std::string refusal(std::string_view step, guint32 code) {
  if (code == 1) return "the user declined to " + std::string(step);
  return "the desktop portal did not " + std::string(step) + " (response " + std::to_string(code) +
         ")";
}

// The time left before the bind's deadline, for each request in turn: with patience 30 s and
// CreateSession answered after 12 s, BindShortcuts gets about 18 s.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

// Whether an answer's "shortcuts" (a(sa{sv})) holds this program's shortcut. A portal may
// answer with success and bind nothing (one that takes shortcuts only at CreateSession,
// say): only the list tells.
bool lists_shortcut(GVariant* results) {
  if (results == nullptr) return false;
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (list == nullptr) return false;
  bool found = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  // Stops at the first matching id. The id is borrowed from list and the properties are skipped,
  // so list is unreffed only after the comparisons.
  while (!found && g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) {
    found = std::string_view(id) == kShortcutId;
  }
  g_variant_unref(list);
  return found;
}

}  // namespace

// Either sign is enough: an unset or empty WAYLAND_DISPLAY still counts as Wayland when
// XDG_SESSION_TYPE is "wayland".
bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display != nullptr && *display != '\0') ||
         (type != nullptr && std::string_view(type) == "wayland");
}

// Builds the one-entry list [("toggle_window", {description, preferred_trigger})]. The returned
// value is floating, so the builder or g_variant_new call it is handed to takes it.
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

void PortalShortcuts::bind(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                           std::function<void(ShellResult)> done,
                           std::chrono::milliseconds patience) {
  auto trigger = portal_trigger(shortcut);
  // Failures found before any request starts are told to done at once, from inside bind, not from
  // the loop.
  if (!trigger) return done(fail(trigger.error()));
  // One bind at a time: while a session is held or a request is awaited, another bind is refused
  // before handler_ or done_ are touched.
  if (!session_.empty() || pending_) {
    return done(fail(std::string("the desktop portal holds a shortcut already")));
  }
  // The bus is fetched on the first bind and kept for later binds and for release_all.
  if (!bus_) bus_ = session_bus();
  if (!bus_) return done(fail(std::string("there is no session bus to reach the desktop portal")));
  deadline_ = std::chrono::steady_clock::now() + patience;
  handler_ = std::move(handler);
  done_ = std::move(done);

  // Each request gets a fresh handle token (mirel_1, mirel_2, ...), so its Request path differs
  // from earlier ones on this connection; CreateSession also uses it as the session token.
  const std::string token = "mirel_" + std::to_string(++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(token.c_str()));
  // Some portals (KDE Plasma 5.27's) register only the shortcuts named here, and their
  // BindShortcuts merely reports them.
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(*trigger));
  // The trigger is captured by value because on_session needs it for BindShortcuts after bind has
  // returned.
  pending_ = PortalRequest::start(bus_.get(), kInterface, "CreateSession",
                                  g_variant_new("(a{sv})", &options), left_until(deadline_),
                                  [this, trigger = *trigger](PortalOutcome created) {
                                    on_session(std::move(created), trigger);
                                  });
}

void PortalShortcuts::on_session(PortalOutcome created, const std::string& trigger) {
  if (!created) return settle(fail(created.error()));
  if (created->code != 0) return settle(fail(refusal("open a shortcut session", created->code)));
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
  // A missing handle, or one of another type, leaves session empty, and that fails this check too.
  if (!g_variant_is_object_path(session.c_str())) {
    return settle(fail(std::string("the desktop portal opened no usable shortcut session")));
  }

  // Listening before binding: the first press may follow the answer at once.
  session_ = session;
  // Both signals are matched only by sender, interface and path; on_signal picks out this session
  // and shortcut.
  activated_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kInterface, "Activated",
                                                  kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &PortalShortcuts::on_signal, this, nullptr);
  deactivated_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kInterface, "Deactivated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal, this, nullptr);

  const std::string bind_token = "mirel_" + std::to_string(++tokens_);
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&bind_options, "{sv}", "handle_token",
                        g_variant_new_string(bind_token.c_str()));
  // The request of CreateSession is done with; it goes once its callback has returned.
  auto finished = std::move(pending_);
  // BindShortcuts takes the session path, the same shortcut list, an empty parent window and its
  // own options.
  pending_ = PortalRequest::start(bus_.get(), kInterface, "BindShortcuts",
                                  g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(),
                                                shortcut_list(trigger), "", &bind_options),
                                  left_until(deadline_),
                                  [this](PortalOutcome bound) { on_bound(std::move(bound)); });
}

void PortalShortcuts::on_bound(PortalOutcome bound) {
  if (!bound) return settle(fail(bound.error()));
  if (bound->code != 0) return settle(fail(refusal("bind the shortcut", bound->code)));
  if (!lists_shortcut(bound->results.get())) {
    return settle(fail(std::string("the desktop portal answered without binding the shortcut")));
  }
  settle({});
}

void PortalShortcuts::settle(ShellResult outcome) {
  // done_ and pending_ are moved out first. The release_all that a failure calls then neither
  // tells done_ a second time nor destroys the request running this callback. The caller hears the
  // outcome last, after any cleanup.
  auto done = std::move(done_);
  done_ = nullptr;
  // The finished request goes after this callback: it is the one running it.
  std::unique_ptr<PortalRequest> finished = std::move(pending_);
  if (!outcome) release_all();
  if (done) done(std::move(outcome));
}

void PortalShortcuts::release_all() {
  pending_.reset();
  if (auto done = std::move(done_)) {
    done_ = nullptr;
    done(fail(std::string("the shortcut was let go before the desktop portal answered")));
  }
  handler_ = nullptr;
  // The signal subscriptions are made only after session_ is set, so with no session there is
  // nothing more to undo.
  if (session_.empty()) return;
  g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), deactivated_);
  activated_ = deactivated_ = 0;
  // No answer is awaited: the session ends with this program's connection anyway.
  g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(),
                         "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  session_.clear();
}

void PortalShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant* parameters, gpointer self) {
  auto* shortcuts = static_cast<PortalShortcuts*>(self);
  // The arguments are session path, shortcut id, timestamp and options; a signal of any other
  // shape is ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  // Signals for other sessions or shortcut ids are dropped, and so are any that arrive while
  // session_ is still empty.
  if (shortcuts->session_ != session || std::string_view(id) != kShortcutId) return;
  if (!shortcuts->handler_) return;
  // Copied: the handler may unbind, and so replace, the shortcut it runs for.
  const auto handler = shortcuts->handler_;
  handler(std::string_view(signal) == "Activated" ? ShortcutState::Pressed
                                                  : ShortcutState::Released);
}

}  // namespace mirel::app::gtk
