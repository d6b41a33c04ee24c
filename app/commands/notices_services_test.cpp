// The notice task against real D-Bus peers: a private bus where nobody serves
// notifications, and one whose notification server refuses every notice.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/commands/notices.h"
#include "core/base/log_capture.h"
#include "notice/linux_notifier.h"
#include "notice/private_bus_test_support.h"

namespace dravo::commands {
namespace {

using notice::testing::PrivateBus;

// A notification server on `address` that answers every call with an error.
class RefusingServer {
 public:
  // GDBus delivers calls for a registered object to the context that was the thread default at
  // registration. The constructor therefore pushes its own context first and lets thread_ run it
  // afterwards. The bus name has been requested by the time the constructor returns, so a test can
  // send a notice at once.
  explicit RefusingServer(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // Opens a connection of its own to the given address rather than the process's shared bus
    // connection. The message bus flag makes GDBus register with the bus daemon, which it needs
    // before it can ask for a name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_) {
      static const GDBusInterfaceVTable vtable{&RefusingServer::on_call, nullptr, nullptr, {}};
      // GDBus checks a call against this description before passing it on. Notify must be declared
      // with its full signature, or GDBus would answer with its own error and on_call would not
      // run.
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method></interface></node>",
          nullptr);
      // The object is registered before the name is requested, so a client that finds the name
      // also finds the object.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        nullptr, nullptr, nullptr);
      // The registration holds its own reference to the interface, so the node can be released
      // here.
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      // A failed call gives null, which must not be unreferenced.
      if (owned) g_variant_unref(owned);
    } else if (error) {
      g_error_free(error);
    }
    // Pushing a context as thread default also acquires it, and one thread at a time can hold it.
    // It has to be popped here before thread_ can push it.
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~RefusingServer() {
    g_main_loop_quit(loop_);
    // The thread still uses the loop and the context until it ends, so the join comes before they
    // are released.
    thread_.join();
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Tests assert this first, so that a server which could not connect is not mistaken for a result
  // of the notifier.
  bool up() const { return connection_ != nullptr; }

 private:
  // One handler serves both declared methods, so even the capability query is refused. Returning
  // the error also gives up the invocation, which must not be used or released afterwards.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                               "no more notices today");
  }
  // The three GLib pointers are owned by this object and released in the destructor. The
  // connection may stay null; the context and the loop are created in any case.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

// The last value, "no-speech", is the kind that appears in the log messages the tests search for,
// and "trace-42" comes back as the trace_id field.
DictationNotice a_notice() { return {"trace-42", "Dravo: dictation failed", "Nothing was pasted.", std::nullopt, "no-speech"}; }

TEST(DictationNoticesOnTheBus, ABusWithoutANotificationServerIsADebugLineAndNoCount) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  notice::LinuxNotifier notifier({}, notice::LinuxNotifierOptions{bus.address()});
  log::ScopedCapture logs(log::Level::Debug);
  // The failure counter is shared by the whole process, so the test compares it with its earlier
  // value and not with zero. Otherwise the result would depend on which test ran first.
  const uint64_t before = NOTIFICATION_EMIT_FAILURES.load();
  show_dictation_notice(notifier, a_notice());
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before);
  auto skipped = logs->events_with("skipped the no-speech notification");
  ASSERT_EQ(skipped.size(), 1u);
  // Having no notification server is an ordinary state of a desktop, so it gives a debug line and
  // no failure.
  EXPECT_EQ(skipped[0].level, log::Level::Debug);
  EXPECT_TRUE(logs->events_with("failed to show the no-speech notification").empty());
}

TEST(DictationNoticesOnTheBus, ARefusingServerCountsOneFailureWithOneWarnLine) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  RefusingServer server(bus.address());
  ASSERT_TRUE(server.up());
  notice::LinuxNotifier notifier({}, notice::LinuxNotifierOptions{bus.address()});
  log::ScopedCapture logs(log::Level::Debug);
  const uint64_t before = NOTIFICATION_EMIT_FAILURES.load();
  show_dictation_notice(notifier, a_notice());
  // Exactly one more: a single notice counts once, although the server would refuse the capability
  // query as well.
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before + 1);
  auto failed = logs->events_with("failed to show the no-speech notification");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].target, "dravo_app::hotkey");
  EXPECT_EQ(failed[0].field("trace_id"), "\"trace-42\"");
  // The text from the server's D-Bus error must reach the log, so that a reader can see why the
  // notice was refused.
  EXPECT_NE(failed[0].field("err").find("no more notices today"), std::string::npos) << failed[0].field("err");
}

}  // namespace
}  // namespace dravo::commands
