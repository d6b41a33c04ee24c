// Test helper: a notification server of our own on a private bus (PrivateBus) that
// records every Notify call, answers with the id the call replaces or a new one, and
// sends ActionInvoked and NotificationClosed from its own connection when a test asks.
// Made with a refusal, it answers every call with that D-Bus error instead; made silent,
// it answers none (until it is dropped).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravo::notice::testing {

struct RecordedNotice {
  // Zero when the call replaces no earlier notice.
  uint32_t replaces_id = 0;
  std::string app_icon, title, body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // string hints only
  int32_t expire_timeout = 0;
  uint32_t id = 0;  // the id answered
};

// Calls are handled on `thread_`, which runs `loop_` on a private main context, while tests read
// the records and emit signals from their own threads. `mu_` guards `notices_`, `closes_`,
// `next_id_` and `held_`; `refusal_` and `silent_` are set before the thread starts and not
// changed later, so they are read without it.
class RecordingServer {
 public:
  struct Refusal {
    std::string name;  // a D-Bus error name
    std::string message;
  };
  enum class Answers : uint8_t { Always, Never };
  // Connects, registers the object and requests the name before the thread starts. The thread runs
  // even when the connection failed, so the destructor can always join it.
  explicit RecordingServer(const std::string& address, std::optional<Refusal> refusal = std::nullopt,
                           Answers answers = Answers::Always)
      : refusal_(std::move(refusal)), silent_(answers == Answers::Never) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers calls to the context that is the thread default when the object is
    // registered. Without this push, `on_call` would wait on the default context, which `loop_`
    // does not run.
    g_main_context_push_thread_default(context_);
    // A separate connection instead of GLib's shared one, so the server has its own unique name on
    // the bus, apart from its clients.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) {
      static const GDBusInterfaceVTable vtable{&RecordingServer::on_call, nullptr, nullptr, {}};
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
          "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
          "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method></interface></node>",
          nullptr);
      // Registered before the name is requested, so a client that sees the name owned also finds
      // the object.
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
    }
    // Released here because the new thread has to acquire the same context to run the loop.
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~RecordingServer() {
    {
      // Answering the held calls frees clients still blocked on a silent server. Each return call
      // consumes its invocation, so every held one is answered just once.
      std::lock_guard lock(mu_);
      for (GDBusMethodInvocation* held : held_)
        g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.NoReply", "the server went away");
    }
    g_main_loop_quit(loop_);
    // Joined before the releases below, since `on_call` uses the connection and the loop runs on
    // the context.
    thread_.join();
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // False when the bus could not be reached. The emit methods use the connection unchecked, so
  // call them only when this is true.
  bool up() const { return connection_ != nullptr; }

  // Returns a copy, so the caller can inspect it while further calls are recorded.
  std::vector<RecordedNotice> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  // Sent from the server's own connection, as a click or a close is.
  void emit_action(uint32_t id, const std::string& action) {
    emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
  }
  void emit_closed(uint32_t id) { emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }
  // Waits up to 5 s for `n` CloseNotification calls.
  bool wait_for_closes(size_t n) {
    // Counts all closes since the server was made, not since the last wait: after two closes,
    // waiting for 2 returns at once and a third needs `n` = 3. False on timeout.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return closes_.size() >= n; });
  }

 private:
  // Broadcasts to every subscriber and takes over the floating `args`. The flush sends the signal
  // out before returning.
  void emit(const char* name, GVariant* args) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", name, args, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<RecordingServer*>(self_ptr);
    // Checked first, so a silent server holds calls even if it was given a refusal.
    if (self->silent_) {
      std::lock_guard lock(self->mu_);
      self->held_.push_back(invocation);  // answered only when the server goes
      return;
    }
    if (self->refusal_) {
      g_dbus_method_invocation_return_dbus_error(invocation, self->refusal_->name.c_str(),
                                                 self->refusal_->message.c_str());
      return;
    }
    const std::string m = method;
    if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "recording", "dravo-tests", "1", "1.2"));
      return;
    }
    if (m == "GetCapabilities") {
      // The trailing comma makes a one-element tuple holding an empty string array, so no optional
      // capability is reported.
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as [],)"));
      return;
    }
    if (m == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(self->mu_);
        self->closes_.push_back(id);
      }
      // Notified after the lock is released, so a waiting test can take it at once.
      self->cv_.notify_all();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // The closed signal follows the reply, on the same connection, so the caller gets them in
      // that order.
      self->emit_closed(id);
      return;
    }
    // Only Notify is left, as the registered interface declares just these four methods.
    RecordedNotice n;
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    gint32 timeout = 0;
    // The `&s` strings point into `params` and are copied into `n` below; the two iterators are
    // owned here and freed after their loops.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &n.replaces_id, &icon, &title, &body, &actions, &hints,
                  &timeout);
    n.app_icon = icon;
    n.expire_timeout = timeout;
    n.title = title;
    n.body = body;
    const gchar* a = nullptr;
    while (g_variant_iter_next(actions, "&s", &a)) n.actions.emplace_back(a);
    g_variant_iter_free(actions);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // `key` is borrowed, but `value` is a new reference on each pass and must be released even
    // when the hint is skipped.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) n.hints[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    g_variant_iter_free(hints);
    {
      std::lock_guard lock(self->mu_);
      // A call replacing 7 is answered 7 and leaves the counter alone; calls replacing nothing get
      // 1, 2, 3 and so on.
      n.id = n.replaces_id ? n.replaces_id : ++self->next_id_;
      self->notices_.push_back(n);
    }
    // Sent after the record is stored, so a test whose Notify call has returned finds it in
    // `notices()`.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  }

  std::optional<Refusal> refusal_;
  bool silent_ = false;
  std::vector<GDBusMethodInvocation*> held_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedNotice> notices_;
  std::vector<uint32_t> closes_;
  uint32_t next_id_ = 0;
};

}  // namespace dravo::notice::testing
