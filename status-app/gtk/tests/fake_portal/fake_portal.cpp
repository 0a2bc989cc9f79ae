// A desktop portal for tests, on the session bus the environment names: the settings
// portal's color-scheme and the GlobalShortcuts interface, as much of each as the shell
// uses, plus a control interface through which a test drives it and reads what it was
// asked.
//
//   mirel_fake_portal [--color-scheme N [--settings-api new|old]]
//                     [--shortcuts accept|refuse|silent|create-only|unlisted|decline]
//                     [--answer-after SECONDS] [--create-after SECONDS] [--keep-keys yes]
//                     [--hold-creates yes] [--stale-first yes|word-first|silent] [--session-handle
//                     omit]
//                     [--close fail] [--replace yes]
//
// Without --color-scheme there is no Settings interface, without --shortcuts no
// GlobalShortcuts (calls then fail with UnknownMethod, as a real portal answers for an
// interface it lacks). "accept" binds what BindShortcuts names and lists it in the answer;
// "refuse" answers BindShortcuts with response 2; "silent" never answers it, as a dialog
// the user leaves open; "create-only" binds only what CreateSession's "shortcuts" option
// named and answers BindShortcuts with that (as KDE Plasma 5.27's portal does);
// "unlisted" answers BindShortcuts with success and an empty list; "decline" answers it
// with response 1, as when the user declines the dialog. --answer-after holds the answer
// to BindShortcuts back that long, as a dialog the user answers late; --create-after holds
// CreateSession (its reply and its answer) back that long, as a portal started late.
// --keep-keys keeps the keys first bound under a session token for every later session of
// that token, whatever it prefers, and describes them in the answer, as KDE Plasma 5.27's
// portal does (each token a shortcut group of its own, kept for good). A session token in
// use by an open session is refused (response 2), as a real portal cannot export a second
// session at the same path. Whenever a session is closed, the fake says so on the bus as a
// portal's backend does (org.freedesktop.impl.portal.Session.Closed at its path).
// --hold-creates holds every CreateSession (its reply and its answer) until AnswerCreates,
// as a portal whose backend stands still. --stale-first refuses the first CreateSession of
// each session path (response 2), as a backend that still holds the path for a portal that
// was restarted, and then closes that stale session, as such a refusal does: saying so
// after the refusal ("yes", as KDE Plasma 5.27's does), before it ("word-first"), or not at
// all ("silent"). With
// --session-handle omit, CreateSession answers success without naming the session it
// opened. --close fail answers Session.Close with an error and keeps the session open until
// EndSession, as a portal whose backend has not closed it yet. --replace takes the portal's
// name from the fake that holds it (as a restarted portal does); a fake whose name is taken
// ends. An
// "old" settings portal has Read only, which wraps the value in one more variant, and no
// ReadOne.
//
// Control (org.mirel.FakePortal at /org/mirel/FakePortal on the portal's name):
//   SetColorScheme(u)  changes the value and announces it with SettingChanged
//   Press(s id)        Activated, then Deactivated, for `id` in the last bound session
//   Log() -> s         a JSON array of what was asked: {"call": "CreateSession" |
//                      "BindShortcuts" | "Close" | "ReadOne" | "Read", "session",
//                      "shortcuts": [{"id", "description", "preferred_trigger"}]}, with
//                      "refused": true on a CreateSession whose token was in use;
//                      {"call": "Answered", "session"} when a BindShortcuts was answered;
//                      {"call": "CloseRequest", "request"} for Close on a request (open
//                      or not); "Close" is on a session (open or not)
//   OpenSessions() -> as  the sessions open now
//   EndSession(o path, b tell)  closes a session from the portal's side (telling its client
//                      with Session.Closed when `tell`), logged as {"call": "Ended"}
//   AnswerCreates()    answers every CreateSession held by --hold-creates
#include <gio/gio.h>

#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/>
      <arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.mirel.FakePortal">
    <method name="SetColorScheme"><arg type="u" direction="in"/></method>
    <method name="Press"><arg type="s" direction="in"/></method>
    <method name="Log"><arg type="s" direction="out"/></method>
    <method name="OpenSessions"><arg type="as" direction="out"/></method>
    <method name="EndSession"><arg type="o" direction="in"/><arg type="b" direction="in"/></method>
    <method name="AnswerCreates"/>
  </interface>
</node>)xml";

struct Creation;

struct Portal {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::optional<guint32> color_scheme;
  bool old_settings = false;
  std::optional<std::string> shortcuts;  // the --shortcuts mode
  guint answer_after_seconds = 0;
  guint create_after_seconds = 0;
  bool keep_keys = false;
  bool hold_creates = false;
  std::string stale_first;  // --stale-first; empty: none
  bool omit_session_handle = false;
  bool close_fails = false;
  bool replace = false;
  std::set<std::string> stale_seen;  // --stale-first: the session paths refused once
  std::vector<Creation*> held;       // --hold-creates: CreateSession calls not answered yet
  std::map<std::string, std::string> owners;  // open sessions' clients, by path
  std::string last_session;
  json created;                       // per session: the shortcuts its CreateSession named
  std::map<std::string, guint> open;  // open sessions, by path: their object's registration
  json kept = json::object();         // --keep-keys: per session token, the keys first bound
  std::set<std::string> senders;      // whose request and session paths are served
  json log = json::array();
};

GDBusInterfaceInfo* interface(Portal& portal, const char* name) {
  return g_dbus_node_info_lookup_interface(portal.node, name);
}

// ":1.42" -> "1_42", as portals build their request and session paths.
std::string sender_part(const char* sender) {
  std::string part = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

std::string token_of(GVariant* options, const char* key, const char* fallback) {
  const char* token = nullptr;
  if (g_variant_lookup(options, key, "&s", &token)) return token;
  return fallback;
}

void respond(Portal& portal, const char* sender, const std::string& request, guint32 code,
             GVariant* results) {
  g_dbus_connection_emit_signal(portal.bus, sender, request.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

// A session ends: forgotten, and said on the bus as a portal's backend says it (to anyone
// who listens), and to its client as the portal says it when `tell`.
void end_session(Portal& portal, const std::string& session, bool tell) {
  const auto owner = portal.owners.find(session);
  if (tell && owner != portal.owners.end()) {
    g_dbus_connection_emit_signal(
        portal.bus, owner->second.c_str(), session.c_str(), "org.freedesktop.portal.Session",
        "Closed",
        g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
  }
  if (owner != portal.owners.end()) portal.owners.erase(owner);
  portal.open.erase(session);
  if (portal.last_session == session) portal.last_session.clear();
  g_dbus_connection_emit_signal(portal.bus, nullptr, session.c_str(),
                                "org.freedesktop.impl.portal.Session", "Closed", nullptr, nullptr);
}

// The shortcuts of an a(sa{sv}), as the log shows them.
json shortcut_entries(GVariant* list) {
  json entries = json::array();
  if (list == nullptr) return entries;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char* description = "";
    const char* trigger = "";
    g_variant_lookup(properties, "description", "&s", &description);
    g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
    entries.push_back({{"id", id}, {"description", description}, {"preferred_trigger", trigger}});
    g_variant_unref(properties);
  }
  return entries;
}

// The answer's list of bound shortcuts, as a portal gives it.
GVariant* bound_list(const json& entries) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const json& entry : entries) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(entry.value("description", "").c_str()));
    g_variant_builder_add(&properties, "{sv}", "trigger_description",
                          g_variant_new_string(entry.value("preferred_trigger", "").c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", entry.value("id", "").c_str(),
                          g_variant_builder_end(&properties));
  }
  return g_variant_builder_end(&list);
}

// One BindShortcuts answer, sent when it is due.
struct Answer {
  Portal* portal;
  std::string sender;
  std::string request;
  std::string session;
  guint32 code;
  json bound;
};

void send_answer(const Answer& answer) {
  Portal& portal = *answer.portal;
  if (answer.code == 0 && !answer.bound.empty()) portal.last_session = answer.session;
  portal.log.push_back({{"call", "Answered"}, {"session", answer.session}});
  GVariantDict results;
  g_variant_dict_init(&results, nullptr);
  g_variant_dict_insert_value(&results, "shortcuts", bound_list(answer.bound));
  respond(portal, answer.sender.c_str(), answer.request, answer.code, g_variant_dict_end(&results));
}

void emit_press(Portal& portal, const char* signal, const std::string& id) {
  g_dbus_connection_emit_signal(
      portal.bus, nullptr, kPath, "org.freedesktop.portal.GlobalShortcuts", signal,
      g_variant_new("(ost@a{sv})", portal.last_session.c_str(), id.c_str(),
                    static_cast<guint64>(g_get_monotonic_time() / 1000),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr);
}

void on_call(GDBusConnection*, const char* sender, const char* path, const char* iface,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data);

const GDBusInterfaceVTable kVTable = {&on_call, nullptr, nullptr, {}};

// Every request and session path of a sender takes Close, whether or not it is open (as a
// client that takes back a request whose answer it never saw calls it), so that the log
// shows each Close.
gchar** no_children(GDBusConnection*, const char*, const char*, gpointer) {
  return g_new0(gchar*, 1);
}

template <const char* Interface>
GDBusInterfaceInfo** closable(GDBusConnection*, const char*, const char*, const char* node,
                              gpointer data) {
  if (node == nullptr) return nullptr;
  auto** infos = g_new0(GDBusInterfaceInfo*, 2);
  infos[0] = g_dbus_interface_info_ref(interface(*static_cast<Portal*>(data), Interface));
  return infos;
}

const GDBusInterfaceVTable* dispatch_closable(GDBusConnection*, const char*, const char*,
                                              const char*, const char*, gpointer* user_data,
                                              gpointer data) {
  *user_data = data;
  return &kVTable;
}

constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
const GDBusSubtreeVTable kSessions = {
    &no_children, &closable<kSessionInterface>, &dispatch_closable, {}};
const GDBusSubtreeVTable kRequests = {
    &no_children, &closable<kRequestInterface>, &dispatch_closable, {}};

void serve_objects_of(Portal& portal, const char* sender) {
  const std::string part = sender_part(sender);
  if (!portal.senders.insert(part).second) return;
  g_dbus_connection_register_subtree(
      portal.bus, (std::string(kPath) + "/session/" + part).c_str(), &kSessions,
      G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, &portal, nullptr, nullptr);
  g_dbus_connection_register_subtree(
      portal.bus, (std::string(kPath) + "/request/" + part).c_str(), &kRequests,
      G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, &portal, nullptr, nullptr);
}

// One CreateSession, answered when it is due.
struct Creation {
  Portal* portal;
  std::string sender;
  GDBusMethodInvocation* invocation;
  GVariant* options;
};

void create_session(const Creation& creation) {
  Portal& portal = *creation.portal;
  const char* sender = creation.sender.c_str();
  GVariant* options = creation.options;
  const std::string request = std::string(kPath) + "/request/" + sender_part(sender) + "/" +
                              token_of(options, "handle_token", "r1");
  const std::string token = token_of(options, "session_handle_token", "s1");
  const std::string session = std::string(kPath) + "/session/" + sender_part(sender) + "/" + token;
  GVariant* named = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  json created = shortcut_entries(named);
  if (named != nullptr) g_variant_unref(named);
  json entry = {{"call", "CreateSession"}, {"session", session}, {"shortcuts", created}};
  const bool in_use = portal.open.contains(session);
  const bool stale = !portal.stale_first.empty() && portal.stale_seen.insert(session).second;
  if (in_use || stale) entry["refused"] = true;
  portal.log.push_back(entry);
  serve_objects_of(portal, sender);
  g_dbus_method_invocation_return_value(creation.invocation, g_variant_new("(o)", request.c_str()));
  if (in_use || stale) {
    // The refusal closes what held the path, and says so as the mode has it.
    const auto say_stale_closed = [&] {
      g_dbus_connection_emit_signal(portal.bus, nullptr, session.c_str(),
                                    "org.freedesktop.impl.portal.Session", "Closed", nullptr,
                                    nullptr);
    };
    if (stale && portal.stale_first == "word-first") say_stale_closed();
    respond(portal, sender, request, 2, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    if (stale && portal.stale_first == "yes") say_stale_closed();
    return;
  }
  if (portal.keep_keys) {
    // The group remembers the keys it got first; later preferences change nothing.
    if (!portal.kept.contains(token)) portal.kept[token] = created;
    json kept = portal.kept[token];
    for (json& shortcut : created) {
      for (const json& old : kept) {
        if (old.value("id", "") == shortcut.value("id", "")) {
          shortcut["preferred_trigger"] = old.value("preferred_trigger", "");
        }
      }
    }
  }
  portal.created[session] = created;
  portal.open[session] = 1;
  portal.owners[session] = sender;
  GVariantDict results;
  g_variant_dict_init(&results, nullptr);
  if (!portal.omit_session_handle) {
    g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
  }
  respond(portal, sender, request, 0, g_variant_dict_end(&results));
}

void unknown(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "no such method here");
}

void on_call(GDBusConnection*, const char* sender, const char* path, const char* iface,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data) {
  Portal& portal = *static_cast<Portal*>(data);
  const std::string name = method;
  if (std::strcmp(iface, "org.freedesktop.portal.Settings") == 0) {
    if (!portal.color_scheme || (portal.old_settings && name == "ReadOne")) {
      return unknown(invocation);
    }
    portal.log.push_back({{"call", name}});
    const char* space = nullptr;
    const char* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (std::strcmp(space, "org.freedesktop.appearance") != 0 ||
        std::strcmp(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return;
    }
    GVariant* value = g_variant_new_uint32(*portal.color_scheme);
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    return;
  }
  if (std::strcmp(iface, "org.freedesktop.portal.GlobalShortcuts") == 0) {
    if (!portal.shortcuts) return unknown(invocation);
    if (name == "CreateSession") {
      GVariant* options = nullptr;
      g_variant_get(parameters, "(@a{sv})", &options);
      Creation creation{&portal, sender, invocation, options};
      if (portal.hold_creates) {
        portal.held.push_back(new Creation(creation));
        return;
      }
      if (portal.create_after_seconds == 0) {
        create_session(creation);
        g_variant_unref(options);
        return;
      }
      g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, portal.create_after_seconds,
          [](gpointer data) -> gboolean {
            create_session(*static_cast<Creation*>(data));
            return G_SOURCE_REMOVE;
          },
          new Creation(creation),
          [](gpointer data) {
            auto* held = static_cast<Creation*>(data);
            g_variant_unref(held->options);
            delete held;
          });
      return;
    }
    if (name == "BindShortcuts") {
      const char* session = nullptr;
      GVariant* shortcuts = nullptr;
      const char* parent = nullptr;
      GVariant* options = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
      json entry = {
          {"call", name}, {"session", session}, {"shortcuts", shortcut_entries(shortcuts)}};
      g_variant_unref(shortcuts);
      portal.log.push_back(entry);
      const std::string request = std::string(kPath) + "/request/" + sender_part(sender) + "/" +
                                  token_of(options, "handle_token", "r2");
      g_variant_unref(options);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      const std::string& mode = *portal.shortcuts;
      if (mode == "silent") return;
      const guint32 code = mode == "refuse" ? 2u : mode == "decline" ? 1u : 0u;
      Answer answer{&portal, sender, request, session, code, json::array()};
      if (mode == "accept") answer.bound = entry["shortcuts"];
      if (mode == "create-only") answer.bound = portal.created.value(session, json::array());
      // The group's kept keys, whatever this call prefers.
      if (portal.keep_keys && code == 0) {
        answer.bound = portal.created.value(session, json::array());
      }
      if (portal.answer_after_seconds == 0) return send_answer(answer);
      g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, portal.answer_after_seconds,
          [](gpointer data) -> gboolean {
            send_answer(*static_cast<Answer*>(data));
            return G_SOURCE_REMOVE;
          },
          new Answer(std::move(answer)), [](gpointer data) { delete static_cast<Answer*>(data); });
      return;
    }
    return unknown(invocation);
  }
  if (std::strcmp(iface, "org.freedesktop.portal.Session") == 0) {
    json entry = {{"call", name}, {"session", path}};
    if (portal.close_fails && portal.open.contains(path)) {
      entry["failed"] = true;
      portal.log.push_back(entry);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the backend did not close the session");
      return;
    }
    portal.log.push_back(entry);
    const bool was_open = portal.open.contains(path);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (was_open) end_session(portal, path, false);
    return;
  }
  if (std::strcmp(iface, "org.freedesktop.portal.Request") == 0) {
    portal.log.push_back({{"call", "CloseRequest"}, {"request", path}});
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "OpenSessions") {
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("as"));
    for (const auto& [session, ignored] : portal.open) {
      g_variant_builder_add(&paths, "s", session.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &paths));
    return;
  }
  if (name == "EndSession") {
    const char* session = nullptr;
    gboolean tell = FALSE;
    g_variant_get(parameters, "(&ob)", &session, &tell);
    portal.log.push_back({{"call", "Ended"}, {"session", session}});
    end_session(portal, session, tell);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "AnswerCreates") {
    std::vector<Creation*> held = std::move(portal.held);
    portal.held.clear();
    for (Creation* creation : held) {
      create_session(*creation);
      g_variant_unref(creation->options);
      delete creation;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "SetColorScheme") {
    guint32 scheme = 0;
    g_variant_get(parameters, "(u)", &scheme);
    portal.color_scheme = scheme;
    g_dbus_connection_emit_signal(portal.bus, nullptr, kPath, "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Press") {
    const char* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    emit_press(portal, "Activated", id);
    emit_press(portal, "Deactivated", id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Log") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", portal.log.dump().c_str()));
    return;
  }
  unknown(invocation);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GError**, gpointer) {
  return g_variant_new_uint32(2);
}

const GDBusInterfaceVTable kPropertyVTable = {&on_call, &on_property, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  Portal portal;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--color-scheme") {
      portal.color_scheme = static_cast<guint32>(std::stoul(argv[i + 1]));
    } else if (option == "--settings-api") {
      portal.old_settings = std::string(argv[i + 1]) == "old";
    } else if (option == "--shortcuts") {
      portal.shortcuts = argv[i + 1];
    } else if (option == "--create-after") {
      portal.create_after_seconds = static_cast<guint>(std::stoul(argv[i + 1]));
    } else if (option == "--keep-keys") {
      portal.keep_keys = std::string(argv[i + 1]) == "yes";
    } else if (option == "--hold-creates") {
      portal.hold_creates = std::string(argv[i + 1]) == "yes";
    } else if (option == "--stale-first") {
      portal.stale_first = argv[i + 1];
    } else if (option == "--session-handle") {
      portal.omit_session_handle = std::string(argv[i + 1]) == "omit";
    } else if (option == "--close") {
      portal.close_fails = std::string(argv[i + 1]) == "fail";
    } else if (option == "--replace") {
      portal.replace = std::string(argv[i + 1]) == "yes";
    } else if (option == "--answer-after") {
      portal.answer_after_seconds = static_cast<guint>(std::stoul(argv[i + 1]));
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (portal.bus == nullptr) {
    std::cerr << "no session bus: " << error->message << "\n";
    return 1;
  }
  portal.node = g_dbus_node_info_new_for_xml(kPortalXml, &error);
  if (portal.node == nullptr) {
    std::cerr << "bad interface description: " << error->message << "\n";
    return 1;
  }
  // Only the interfaces asked for exist, as on a desktop whose portal lacks the others.
  if (portal.color_scheme) {
    g_dbus_connection_register_object(portal.bus, kPath,
                                      interface(portal, "org.freedesktop.portal.Settings"),
                                      &kPropertyVTable, &portal, nullptr, nullptr);
  }
  if (portal.shortcuts) {
    g_dbus_connection_register_object(portal.bus, kPath,
                                      interface(portal, "org.freedesktop.portal.GlobalShortcuts"),
                                      &kPropertyVTable, &portal, nullptr, nullptr);
  }
  g_dbus_connection_register_object(portal.bus, "/org/mirel/FakePortal",
                                    interface(portal, "org.mirel.FakePortal"), &kVTable, &portal,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Named last: a test that sees the name finds every object in place. Another fake may
  // take the name over, as a restarted portal does; this one then ends.
  const auto flags = static_cast<GBusNameOwnerFlags>(
      G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT |
      (portal.replace ? G_BUS_NAME_OWNER_FLAGS_REPLACE : G_BUS_NAME_OWNER_FLAGS_NONE));
  g_bus_own_name_on_connection(
      portal.bus, "org.freedesktop.portal.Desktop", flags, nullptr,
      [](GDBusConnection*, const char*, gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
      },
      loop, nullptr);
  g_main_loop_run(loop);  // until the test ends the process
  return 0;
}
