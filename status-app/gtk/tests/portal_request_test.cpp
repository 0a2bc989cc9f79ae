// A portal request started on a thread of its own, whose main context only that thread
// runs: the answer and the time limit both come there, so nothing of the request depends
// on a loop that may not be running.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "mirel/shell_testing/loop_thread.h"
#include "portal.h"

namespace mirel::app::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTestInterface = "org.mirel.PortalRequestTest";

constexpr const char* kTestXml = R"xml(<node>
  <interface name="org.mirel.PortalRequestTest">
    <method name="Answered"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Unanswered"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)xml";

GDBusConnection* connect(const char* address) {
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// ":1.42" -> "1_42", as the portal names request paths.
std::string sender_part(const char* sender) {
  std::string part = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

void on_portal_call(GDBusConnection* bus, const char* sender, const char*, const char*,
                    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer) {
  GVariant* options = nullptr;
  g_variant_get(parameters, "(@a{sv})", &options);
  const char* token = "none";
  g_variant_lookup(options, "handle_token", "&s", &token);
  const std::string request =
      std::string(kPortalPath) + "/request/" + sender_part(sender) + "/" + token;
  g_variant_unref(options);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  if (std::string_view(method) == "Answered") {
    g_dbus_connection_emit_signal(
        bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
        g_variant_new("(u@a{sv})", 0u, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
  }
}

const GDBusInterfaceVTable kPortalVTable = {&on_portal_call, nullptr, nullptr, {}};

// A bus of the test's own with a portal on it that answers one method at once and never
// answers the other, served by a thread of its own.
class PrivateBusWithPortal {
 public:
  PrivateBusWithPortal() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    portal_thread_.emplace(
        [this] {
          portal_ = connect(address_.c_str());
          node_ = g_dbus_node_info_new_for_xml(kTestXml, nullptr);
          g_dbus_connection_register_object(portal_, kPortalPath, node_->interfaces[0],
                                            &kPortalVTable, nullptr, nullptr, nullptr);
          GVariant* owned = g_dbus_connection_call_sync(
              portal_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", g_variant_new("(su)", kPortalName, 4u), nullptr,
              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
          if (owned != nullptr) g_variant_unref(owned);
        },
        [this] {
          g_object_unref(portal_);
          g_dbus_node_info_unref(node_);
        });
  }
  PrivateBusWithPortal(const PrivateBusWithPortal&) = delete;
  PrivateBusWithPortal& operator=(const PrivateBusWithPortal&) = delete;
  ~PrivateBusWithPortal() {
    portal_thread_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  GTestDBus* bus_;
  std::string address_;
  GDBusConnection* portal_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::optional<shell_testing::LoopThread> portal_thread_;
};

struct OffLoop {
  const char* name;
  const char* method;
  std::optional<std::string> error;  // none: answered with response 0
};

void PrintTo(const OffLoop& c, std::ostream* out) { *out << c.name; }

class PortalRequestOnAThreadOfItsOwn : public ::testing::TestWithParam<OffLoop> {};

TEST_P(PortalRequestOnAThreadOfItsOwn, IsToldOnTheContextThatStartedIt) {
  const OffLoop& c = GetParam();
  PrivateBusWithPortal bus;
  GDBusConnection* client = connect(bus.address().c_str());
  ASSERT_NE(client, nullptr);

  std::optional<PortalOutcome> outcome;
  std::thread::id told_on;
  std::thread::id worker_id;
  // Nobody runs the global default context meanwhile: only the worker's own turns.
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string("t1"));
    auto request =
        PortalRequest::start(client, kTestInterface, c.method, g_variant_new("(a{sv})", &options),
                             "t1", 300ms, [&](PortalOutcome told) {
                               told_on = std::this_thread::get_id();
                               outcome = std::move(told);
                             });
    // A bound on the test, not a pause: a request that is never told fails it.
    bool gave_up = false;
    GSource* limit = g_timeout_source_new_seconds(30);
    g_source_set_callback(
        limit,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &gave_up, nullptr);
    g_source_attach(limit, context);
    while (!outcome && !gave_up) g_main_context_iteration(context, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    request.reset();
    // What the request let go of is freed from its context, as a running loop would.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  worker.join();
  g_object_unref(client);

  ASSERT_TRUE(outcome.has_value()) << "never told";
  EXPECT_EQ(told_on, worker_id);
  if (c.error) {
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), *c.error);
  } else {
    ASSERT_TRUE(*outcome) << outcome->error();
    EXPECT_EQ((*outcome)->code, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, PortalRequestOnAThreadOfItsOwn,
                         ::testing::Values(OffLoop{"answered", "Answered", std::nullopt},
                                           OffLoop{"time_limit", "Unanswered",
                                                   "the desktop portal did not answer in time"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mirel::app::gtk
