/*
 * Follows the bus names of StatusNotifier hosts and calls maybe_left_ when one may have gone.
 * follow asks the bus daemon for ListNames asynchronously under a fresh cancellable. on_names
 * keeps the host names, and follow_names reconciles hosts_ with them, watching each new one and
 * dropping the ones no longer listed. When no host name is followed, or the listing fails,
 * hear_every_departure subscribes to every NameOwnerChanged, and any name losing its owner counts.
 */
#include "tray/host_departures.h"

#include <string_view>

namespace mirel::app::gtk {
namespace {

/// Whether `name` is one a host owns: a well-known name whose last element begins with
/// "StatusNotifierHost".
bool is_host_name(std::string_view name) {
  // Unique names start with ':' and are never hosts; for example "org.kde.StatusNotifierHost-12"
  // matches on its last element, while ":1.42" does not.
  if (name.empty() || name.front() == ':') return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1).starts_with("StatusNotifierHost");
}

}  // namespace

HostDepartures::HostDepartures(GDBusConnection* bus, std::function<void()> maybe_left)
    : bus_(bus), maybe_left_(std::move(maybe_left)) {}

HostDepartures::~HostDepartures() { stop(); }

void HostDepartures::follow() {
  // A listing still in flight is cancelled, so only the newest reply is applied.
  if (listing_) g_cancellable_cancel(listing_.get());
  listing_ = adopt(g_cancellable_new());
  g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, listing_.get(), &HostDepartures::on_names,
                         this);
}

void HostDepartures::stop() {
  if (listing_) g_cancellable_cancel(listing_.get());
  listing_.reset();
  for (const auto& [name, watch] : hosts_) g_bus_unwatch_name(watch);
  hosts_.clear();
  hear_every_departure(false);
}

void HostDepartures::on_names(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  // stop, which the destructor also calls, cancels the listing, so self may already be destroyed
  // here.
  if (cancelled) return;  // may be gone: touch nothing
  auto* departures = static_cast<HostDepartures*>(self);
  departures->listing_.reset();
  if (reply == nullptr) {
    // The bus did not list its names: no host can be told from any other client.
    departures->hear_every_departure(true);
    return;
  }
  std::set<std::string> hosts;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* name = nullptr;
  // "&s" borrows strings from reply, which is unreferenced only after the loop; the set copies
  // them.
  while (g_variant_iter_next(names, "&s", &name)) {
    if (is_host_name(name)) hosts.insert(name);
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  departures->follow_names(hosts);
}

void HostDepartures::follow_names(const std::set<std::string>& on_bus) {
  bool departed = false;
  for (auto host = hosts_.begin(); host != hosts_.end();) {
    if (on_bus.contains(host->first)) {
      ++host;
      continue;
    }
    // Gone since it was last looked at; its going may not have been heard yet.
    g_bus_unwatch_name(host->second);
    // erase returns the next iterator, so the loop advances without a separate increment.
    host = hosts_.erase(host);
    departed = true;
  }
  for (const std::string& name : on_bus) {
    if (hosts_.contains(name)) continue;
    // The watch tells of an owner that has gone already, as well as of one that goes.
    hosts_.emplace(name, g_bus_watch_name_on_connection(
                             bus_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                             &HostDepartures::on_host_vanished, this, nullptr));
  }
  // With no host followed, every client's departure counts; with some, only their watches report.
  hear_every_departure(hosts_.empty());
  // maybe_left_ runs once, however many hosts departed.
  if (departed) maybe_left_();
}

void HostDepartures::on_host_vanished(GDBusConnection*, const gchar* name, gpointer self) {
  auto* departures = static_cast<HostDepartures*>(self);
  // Followed no more: a host that comes back under the name registers again.
  auto host = departures->hosts_.find(name);
  // A name already dropped by follow_names is ignored.
  if (host == departures->hosts_.end()) return;
  g_bus_unwatch_name(host->second);
  departures->hosts_.erase(host);
  departures->maybe_left_();
}

void HostDepartures::hear_every_departure(bool on) {
  // Subscribes only once; a repeated call with on keeps the existing subscription.
  if (on && !every_departure_) {
    every_departure_ = SignalSubscription(
        bus_, g_dbus_connection_signal_subscribe(
                  bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                  "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                  &HostDepartures::on_name_owner_changed, this, nullptr));
  } else if (!on) {
    every_departure_.reset();
  }
}

void HostDepartures::on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*,
                                           const gchar*, const gchar*, GVariant* parameters,
                                           gpointer self) {
  // Parameters of any other shape are ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  // An empty new owner means the name has lost its owner; names gaining one are ignored.
  if (*new_owner == '\0') static_cast<HostDepartures*>(self)->maybe_left_();
}

nlohmann::json HostDepartures::report() const {
  nlohmann::json names = nlohmann::json::array();
  for (const auto& [name, watch] : hosts_) names.push_back(name);
  return {{"followed_hosts", names}, {"every_departure", static_cast<bool>(every_departure_)}};
}

}  // namespace mirel::app::gtk
