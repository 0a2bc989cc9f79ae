#include "shortcut/portal_shortcuts.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "session_bus.h"
#include "shortcut/accelerator.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// The interface a portal's backend serves its side of a session with; it says on the bus
// when that side is closed.
constexpr const char* kBackendSessionInterface = "org.freedesktop.impl.portal.Session";
constexpr const char* kShortcutId = "toggle_window";
// A session the desktop's side ends this soon after it was bound again for the same reason
// is not opened again by itself: a desktop that ends every new session would be asked
// without end.
constexpr auto kEndedTooSoon = std::chrono::seconds(5);
// Registrations made again by themselves after one failed, until one binds.
constexpr unsigned kRenewalsAfterFailure = 3;

std::string refusal(std::string_view step, guint32 code) {
  if (code == 1) return "the user declined to " + std::string(step);
  return "the desktop portal did not " + std::string(step) + " (response " + std::to_string(code) +
         ")";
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

// The session an answer to CreateSession names, when it names one that can be used.
std::string session_handle(const PortalOutcome& created) {
  if (!created || created->code != 0) return {};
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
  return g_variant_is_object_path(session.c_str()) ? session : std::string();
}

// A Session.Close on its way: what its answer reaches, and how things stood when it left.
struct CloseCall {
  std::weak_ptr<PortalShortcuts*> self;
  unsigned generation;
  unsigned closed_seen;
};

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

bool PortalShortcuts::connect() {
  if (bus_) return true;
  bus_ = session_bus();
  if (!bus_) return false;
  path_ = portal_object_path(bus_.get(), "session", kPortalSessionToken);
  owners_ = std::make_unique<PortalOwners>(
      bus_.get(), [this](const PortalOwners::Change& change) { on_owner_changed(change); });
  // The session's path is the same for every session of this run: word that the session
  // there is closed frees it for the next one, whichever of them it was.
  portal_closed_ = SignalSubscription(
      bus_.get(),
      g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kSessionInterface, "Closed",
                                         path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         &PortalShortcuts::on_session_closed, this, nullptr));
  backend_closed_ = SignalSubscription(
      bus_.get(),
      g_dbus_connection_signal_subscribe(
          bus_.get(), nullptr, kBackendSessionInterface, "Closed", path_.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_backend_session_closed, this, nullptr));
  return true;
}

void PortalShortcuts::bind(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                           std::function<void(ShortcutOutcome)> done,
                           std::chrono::milliseconds patience) {
  auto trigger = portal_trigger(shortcut);
  if (!trigger) return done(ShortcutOutcome::failed(trigger.error()));
  if (wish_) return done(ShortcutOutcome::failed("the desktop portal holds a shortcut already"));
  if (!connect()) {
    return done(ShortcutOutcome::failed("there is no session bus to reach the desktop portal"));
  }
  wish_.emplace(
      Wish{shortcut, *trigger, std::move(handler), std::move(done), patience, {}, 0, false});
  start_attempt();
}

void PortalShortcuts::start_attempt() {
  attempt_.reset();
  attempt_.emplace();
  attempt_->limit.start(wish_->patience, [this] { on_time_limit(); });
  // A session of an earlier registration goes first: the next one takes its path.
  close_session();
  advance();
}

void PortalShortcuts::advance() {
  if (!attempt_) return;
  if (binding_ || (creating_ && creating_for_attempt_)) return;  // under way
  // The session token is the program's one, so every session opens at the same path: the
  // next one only once nothing else may still be there.
  if (creating_ || closing_ > 0 || unsettled_ || attempt_->awaiting_closed) return;
  create_session();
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
  g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(wish_->trigger));
  creating_for_attempt_ = true;
  attempt_->closed_seen_at_create = closed_seen_;
  // Listened to past the attempt's own limit: a late answer's session is closed then.
  creating_ = PortalRequest::start(
      bus_.get(), kInterface, "CreateSession", g_variant_new("(a{sv})", &options), token,
      kLateAnswerPatience, [this](PortalOutcome created) { on_session(std::move(created)); });
}

void PortalShortcuts::on_session(PortalOutcome created) {
  // The request is done with; it goes once its callback has returned.
  const std::unique_ptr<PortalRequest> finished = std::move(creating_);
  const std::string session = session_handle(created);
  if (!std::exchange(creating_for_attempt_, false)) {
    // Nobody wants this session any more. Without an answer it may exist all the same:
    // closing the documented path makes sure.
    if (!created || created->code == 0) close_session_at(session.empty() ? path_ : session);
    // An answer, however late, says the portal serves again.
    if (created) renew_after_failure();
    return advance();
  }
  if (!created) {
    close_session_at(path_);
    return settle(ShortcutOutcome::failed(created.error()));
  }
  if (created->code == 1) {
    return settle(ShortcutOutcome::declined("the user declined to open a shortcut session"));
  }
  if (created->code != 0) {
    const std::string why = refusal("open a shortcut session", created->code);
    if (attempt_->refused) return settle(ShortcutOutcome::failed(why));
    // The path may still be taken by a session the desktop's side kept (a backend whose
    // portal was restarted keeps its sessions, and a refusal is what closes them there):
    // once word comes that it is closed, the portal is asked once more.
    attempt_->refused = why;
    if (closed_seen_ == attempt_->closed_seen_at_create) {
      attempt_->awaiting_closed = true;
      attempt_->closed_word_limit.start(kClosedWordPatience, [this] {
        attempt_->awaiting_closed = false;
        advance();
      });
    }
    close_session_at(path_);
    return advance();
  }
  if (session.empty()) {
    // Opened, by the answer's code, but not named: it is at the documented path if
    // anywhere.
    close_session_at(path_);
    return settle(ShortcutOutcome::failed("the desktop portal opened no usable shortcut session"));
  }
  open_session(session);
  const std::string token = next_request_token();
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  binding_ = PortalRequest::start(bus_.get(), kInterface, "BindShortcuts",
                                  g_variant_new("(o@a(sa{sv})sa{sv})", session.c_str(),
                                                shortcut_list(wish_->trigger), "", &bind_options),
                                  token, wish_->patience,
                                  [this](PortalOutcome bound) { on_bound(std::move(bound)); });
}

void PortalShortcuts::open_session(const std::string& session) {
  // Listening before binding: the first press may follow the answer at once. The bus sends
  // only this session's signals (GDBus cannot filter on an object path in the first
  // argument itself).
  session_ = session;
  session_signals_ =
      BusMatchRule(bus_.get(), "type='signal',sender='" + std::string(kPortalName) +
                                   "',interface='" + kInterface + "',path='" + kPortalPath +
                                   "',arg0path=" + quoted_match_value(session));
  const auto flags = G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE;
  activated_ = SignalSubscription(
      bus_.get(), g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kInterface,
                                                     "Activated", kPortalPath, nullptr, flags,
                                                     &PortalShortcuts::on_signal, this, nullptr));
  deactivated_ = SignalSubscription(
      bus_.get(), g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kInterface,
                                                     "Deactivated", kPortalPath, nullptr, flags,
                                                     &PortalShortcuts::on_signal, this, nullptr));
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
  // A desktop may keep keys its user (or an earlier run) chose for this shortcut, or none.
  using Keys = ShortcutOutcome::Keys;
  const Keys given = described_keys(*keys, wish_->shortcut);
  const bool named = given == Keys::Other || given == Keys::Unread;
  settle(ShortcutOutcome::bound_to(given, named ? *keys : std::string()));
}

void PortalShortcuts::on_time_limit() {
  // Given up: a bind still out is withdrawn, and a CreateSession still out is left to be
  // answered, its session closed then.
  binding_.reset();
  if (creating_) creating_for_attempt_ = false;
  const std::string why =
      attempt_->refused ? *attempt_->refused : "the desktop portal did not answer in time";
  settle(ShortcutOutcome::failed(why));
}

void PortalShortcuts::settle(ShortcutOutcome outcome) {
  attempt_.reset();
  if (outcome.is_bound()) {
    bound_at_ = std::chrono::steady_clock::now();
    wish_->renewals_after_failure = 0;
  } else {
    close_session();
  }
  wish_->last = outcome.kind;
  // Copied, and told last: whoever hears it may let go of the shortcut.
  const auto tell = wish_->tell;
  tell(std::move(outcome));
}

void PortalShortcuts::drop_session() {
  activated_.reset();
  deactivated_.reset();
  session_signals_.reset();
  session_.clear();
}

void PortalShortcuts::close_session() {
  if (session_.empty()) return;
  const std::string session = session_;
  drop_session();
  close_session_at(session);
}

void PortalShortcuts::close_session_at(const std::string& path) {
  ++closing_;
  g_dbus_connection_call(
      bus_.get(), kPortalName, path.c_str(), kSessionInterface, "Close", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kSessionClosePatience.count()), nullptr,
      &PortalShortcuts::on_closed, new CloseCall{self_, portal_generation_, closed_seen_});
}

void PortalShortcuts::on_closed(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<CloseCall> call(static_cast<CloseCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Closed, or there was nothing to close. A failure or no answer in time says nothing of
  // the session, unless word came meanwhile that it is closed.
  const bool closed = reply != nullptr || portal_object_absent(error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  const auto self_ptr = call->self.lock();
  if (!self_ptr) return;
  PortalShortcuts& self = **self_ptr;
  // Asked of a portal that has left the bus since: its sessions went with it.
  if (call->generation != self.portal_generation_) return;
  --self.closing_;
  if (!closed && self.closed_seen_ == call->closed_seen) {
    self.unsettled_ = true;
    self.unsettled_limit_.start(kUnsettledPatience, [&self] {
      self.unsettled_ = false;
      self.advance();
    });
  }
  self.advance();
}

void PortalShortcuts::on_closed_word() {
  ++closed_seen_;
  if (std::exchange(unsettled_, false)) {
    unsettled_limit_.cancel();
    // The desktop's side answers again after it stood still.
    renew_after_failure();
  }
  if (attempt_ && attempt_->awaiting_closed) {
    attempt_->awaiting_closed = false;
    attempt_->closed_word_limit.cancel();
  }
  advance();
}

void PortalShortcuts::on_session_closed(GDBusConnection*, const char*, const char* path,
                                        const char*, const char*, GVariant*, gpointer data) {
  auto& self = *static_cast<PortalShortcuts*>(data);
  if (!self.session_.empty() && self.session_ == path) {
    // Ended from the desktop's side: nothing is left to close.
    self.drop_session();
    if (self.attempt_) {
      // Ended while it was being bound.
      self.binding_.reset();
      self.settle(ShortcutOutcome::failed("the desktop portal closed the shortcut session"));
    } else if (self.wish_ && self.wish_->last == ShortcutOutcome::Kind::Bound) {
      // Once more, unless the session bound again after the last end ended as soon.
      const bool again_at_once = self.wish_->renewed_after_end &&
                                 std::chrono::steady_clock::now() - self.bound_at_ < kEndedTooSoon;
      if (again_at_once) {
        self.wish_->last = ShortcutOutcome::Kind::Failed;
        const auto tell = self.wish_->tell;
        tell(ShortcutOutcome::failed("the desktop portal closed the shortcut session"));
      } else {
        self.wish_->renewed_after_end = true;
        self.start_attempt();
      }
    }
  }
  self.on_closed_word();
}

void PortalShortcuts::on_backend_session_closed(GDBusConnection*, const char*, const char*,
                                                const char*, const char*, GVariant*,
                                                gpointer data) {
  static_cast<PortalShortcuts*>(data)->on_closed_word();
}

void PortalShortcuts::on_owner_changed(const PortalOwners::Change& change) {
  using Kind = ShortcutOutcome::Kind;
  const bool left = !change.old_owner.empty();
  if (change.part == PortalOwners::Part::Portal && left) {
    // The portal that held the session, and every request still out, is gone: nothing of
    // it can be closed or answered any more.
    ++portal_generation_;
    closing_ = 0;
    unsettled_ = false;
    unsettled_limit_.cancel();
    if (creating_) creating_->drop();
    creating_.reset();
    creating_for_attempt_ = false;
    if (binding_) binding_->drop();
    binding_.reset();
    drop_session();
    if (wish_ && (attempt_ || wish_->last == Kind::Bound || wish_->last == Kind::Failed)) {
      start_attempt();
    }
  } else if (left) {
    // A backend left: its side of the session went with it.
    if (wish_ && !attempt_ && (wish_->last == Kind::Bound || wish_->last == Kind::Failed)) {
      start_attempt();
    }
  } else if (!change.new_owner.empty()) {
    renew_after_failure();
  }
}

void PortalShortcuts::renew_after_failure() {
  if (!wish_ || attempt_ || wish_->last != ShortcutOutcome::Kind::Failed) return;
  if (wish_->renewals_after_failure >= kRenewalsAfterFailure) return;
  ++wish_->renewals_after_failure;
  start_attempt();
}

void PortalShortcuts::release_all() {
  const bool under_way = attempt_.has_value();
  attempt_.reset();
  binding_.reset();
  // A CreateSession still out is left to be answered: the session it opens is closed then.
  creating_for_attempt_ = false;
  close_session();
  std::optional<Wish> wish = std::move(wish_);
  wish_.reset();
  if (wish && under_way) wish->tell(ShortcutOutcome::withdrawn());
}

PortalShortcuts::~PortalShortcuts() {
  release_all();
  // Nothing will be here for the answers: what is still out is taken back by its
  // documented path, not waited for.
  self_.reset();
  if (creating_) {
    creating_.reset();
    close_portal_object(bus_.get(), path_, kSessionInterface);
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
  if (!shortcuts->wish_ || !shortcuts->wish_->handler) return;
  // Copied: the handler may unbind, and so replace, the shortcut it runs for.
  const auto handler = shortcuts->wish_->handler;
  handler(std::string_view(signal) == "Activated" ? ShortcutState::Pressed
                                                  : ShortcutState::Released);
}

}  // namespace mirel::app::gtk
