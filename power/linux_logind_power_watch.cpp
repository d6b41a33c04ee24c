/*
 * Delays the computer's sleep through logind until the application's handler has run. watch()
 * installs the handler once and calls start(), which opens a private bus connection, finds
 * logind's owner, subscribes, takes the first inhibitor and only then starts the power thread.
 * From there the D-Bus callbacks run on that thread and change the owner, the inhibitor and
 * nothing else, which is why those fields have no lock. The destructor stops the thread before it
 * touches the same fields.
 */
#include "power/linux_logind_power_watch.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/base/glib/loop_thread.h"
#include "core/base/log.h"

namespace dravo::power {

namespace {

constexpr std::string_view kTarget = "dravo_power";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Takes ownership of `error` and frees it, so a caller must not use it afterwards. A null error
// gives a fixed text.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct LinuxLogindPowerWatch::Impl {
  // Guards `installed` and is held through the whole of start(), so a concurrent watch() waits for
  // the first to finish and then gets AlreadyWatched.
  std::mutex install_mu;
  bool installed = false;

  // Touched only on the "dravo-power" thread once the watch runs.
  PowerHandler handler;
  // Set only once logind's owner was found; while null, the destructor has no subscription or
  // connection to undo.
  GDBusConnection* conn = nullptr;
  std::optional<glib::LoopThread> loop;  // made when the watch starts; runs it ("dravo-power")
  guint sub_sleep = 0;
  guint name_watch = 0;
  std::string owner;  // unique name of org.freedesktop.login1's owner; empty when none
  // File descriptor of the inhibitor, owned here; -1 when none is held. logind ends the delay when
  // it is closed.
  int inhibitor = -1;

  ~Impl() {
    // The callbacks get a raw pointer to this object and use its fields, so the thread must end
    // before anything is released.
    if (loop) loop->stop();
    release_inhibitor();
    if (conn) {
      if (sub_sleep) g_dbus_connection_signal_unsubscribe(conn, sub_sleep);
      if (name_watch) g_bus_unwatch_name(name_watch);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    // The loop object goes last, after the subscriptions made on its context are gone.
    loop.reset();
  }

  void release_inhibitor() {
    if (inhibitor >= 0) ::close(inhibitor);
    inhibitor = -1;
  }

  // A delay inhibitor; without one the sleep simply does not wait for us.
  void take_inhibitor() {
    // Holding one already makes this a no-op, so start(), an owner's appearance and a wake can
    // each call it without taking a second. With no owner there is nobody to ask.
    if (inhibitor >= 0 || owner.empty()) return;
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        conn, kLogind, kPath, kManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Dravo", "Dravo seals a recording meeting before the computer sleeps",
                      "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
    if (!reply) {
      log::warn(kTarget, "could not take a sleep delay inhibitor", {{"err", take_message(error)}});
      return;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
      // g_unix_fd_list_get returns a duplicate that the caller must close, so it stays valid when
      // the list is released on the next line.
      inhibitor = g_unix_fd_list_get(fds, index, &error);
      g_object_unref(fds);
      if (inhibitor < 0)
        log::warn(kTarget, "the sleep delay inhibitor was not handed over", {{"err", take_message(error)}});
    }
  }

  void on_prepare_for_sleep(const char* sender, bool going_to_sleep) {
    // Bus names such as ":1.42" are unique to a connection, so comparing the sender with the
    // tracked owner tells logind's signal from one that merely uses its path and interface.
    if (owner.empty() || sender == nullptr || owner != sender) {
      log::debug(kTarget, "ignored a sleep signal from a connection that is not logind",
                 {{"sender", sender ? sender : ""}});
      return;
    }
    if (going_to_sleep) {
      if (handler) handler(false);
      // Must follow the handler: closing the descriptor first would let the computer sleep while
      // the handler is still working.
      release_inhibitor();  // lets the sleep go on
    } else {
      if (handler) handler(true);
      take_inhibitor();
    }
  }

  static void sleep_cb(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* params, gpointer self) {
    gboolean start = FALSE;
    // The subscription matches the name of the signal, not its arguments, and g_variant_get
    // requires a matching type.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(params, "(b)", &start);
    static_cast<Impl*>(self)->on_prepare_for_sleep(sender, start != FALSE);
  }
  static void appeared_cb(GDBusConnection*, const gchar*, const gchar* name_owner, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // GLib also reports the owner that is already there when the watch begins. That is normally
    // the one start() found, so the inhibitor is kept; a different name means logind restarted and
    // a new one is needed.
    if (impl->owner != name_owner) {
      impl->release_inhibitor();  // held by an owner that is gone
      impl->owner = name_owner;
    }
    impl->take_inhibitor();
  }
  static void vanished_cb(GDBusConnection*, const gchar*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->owner.clear();
    impl->release_inhibitor();
  }

  Status<PowerError> start() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!address) return Err(PowerError::not_supported(fmt::format("no system bus: {}", take_message(error))));
    // A connection of its own, not the process-wide one from g_bus_get_sync, so the destructor may
    // close it without affecting other users.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!c) return Err(PowerError::not_supported(fmt::format("no system bus: {}", take_message(error))));
    g_dbus_connection_set_exit_on_close(c, FALSE);

    // Asked synchronously so that a missing logind is an error from watch() itself, and so that
    // `owner` is known before the first inhibitor is requested.
    GVariant* found = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kLogind),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!found) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
      return Err(
          PowerError::not_supported(fmt::format("{} is not on the system bus: {}", kLogind, take_message(error))));
    }
    // "&s" borrows the string from the reply, so it is copied into `owner` before the reply is
    // released.
    const gchar* unique = nullptr;
    g_variant_get(found, "(&s)", &unique);
    owner = unique ? unique : "";
    g_variant_unref(found);
    conn = c;

    // Signals and name changes are dispatched on the context that is thread-default
    // when subscribing: ours, run by the power thread.
    loop.emplace();
    GMainContext* ctx = loop->context();
    g_main_context_push_thread_default(ctx);
    // No sender filter on the bus: the sender is checked against the tracked owner.
    sub_sleep = g_dbus_connection_signal_subscribe(conn, nullptr, kManager, "PrepareForSleep", kPath, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, &Impl::sleep_cb, this, nullptr);
    name_watch = g_bus_watch_name_on_connection(conn, kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::appeared_cb,
                                                &Impl::vanished_cb, this, nullptr);
    g_main_context_pop_thread_default(ctx);
    // Taken before the thread runs, so it cannot race with the callbacks, and the delay is already
    // in place when watch() returns successfully.
    take_inhibitor();

    auto started = loop->start("dravo-power", glib::LoopThread::ThreadDefault::Push);
    if (!started)
      return Err(PowerError::other(fmt::format("could not start the power thread: {}", started.error().to_string())));
    return {};
  }
};

LinuxLogindPowerWatch::LinuxLogindPowerWatch() : impl_(std::make_unique<Impl>()) {}
LinuxLogindPowerWatch::~LinuxLogindPowerWatch() = default;

Status<PowerError> LinuxLogindPowerWatch::watch(PowerHandler handler) {
  std::lock_guard lock(impl_->install_mu);
  if (impl_->installed) return Err(PowerError::already_watched());
  // Set before start() and not reset on failure: one watch() is allowed per object, whether or not
  // it succeeds.
  impl_->installed = true;
  impl_->handler = std::move(handler);
  return impl_->start();
}

}  // namespace dravo::power
