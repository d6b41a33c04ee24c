// A stand-in org.freedesktop.portal.Desktop with the GlobalShortcuts interface, built
// from the portal's own interface description, on the private session bus of
// scripts/with-services: it answers CreateSession, ListShortcuts and BindShortcuts
// (or refuses the bind) and sends Activated and Deactivated on request.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::hotkey::wayland::testing {

// Both descriptions are read from the machine that runs the tests, so the portal's interface files
// have to be installed there.
constexpr const char* kXml = "/usr/share/dbus-1/interfaces/org.freedesktop.portal.GlobalShortcuts.xml";
constexpr const char* kRemoteDesktopXml = "/usr/share/dbus-1/interfaces/org.freedesktop.portal.RemoteDesktop.xml";

// A missing file leaves the text empty and the parse fails: the test records a failure but goes
// on, with null returned. The caller owns the reference otherwise.
inline GDBusNodeInfo* interface_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(text.str().c_str(), &error);
  EXPECT_TRUE(info) << (error ? error->message : "no interface file");
  g_clear_error(&error);
  return info;
}

// What the stand-in's RemoteDesktop interface does.
struct RemoteDesktopStandIn {
  // Answered as the interface's `version` property; from 2 on, Start also hands out a
  // restore_token.
  uint32_t version = 1;
  // Start is then answered with response code 1 and no results, while the method call itself
  // succeeds.
  bool refuse_start = false;
  // What the compositor does with each key edge (keysym, pressed); on the stand-in's thread.
  std::function<void(int32_t, bool)> on_key;
};

// org.freedesktop.portal.Desktop with the GlobalShortcuts interface only, on a bus
// connection of its own and a thread of its own.
class StandInPortal {
 public:
  std::atomic<bool> refuse_bind{false};
  // Answers BindShortcuts at once with no shortcut bound, as a desktop that shows no
  // dialog to an application it does not know.
  std::atomic<bool> bind_nothing{false};
  // Lists this shortcut with an empty trigger_description: named, but given no key.
  std::string keyless;

  // With `remote_desktop`, the RemoteDesktop interface too.
  explicit StandInPortal(std::optional<RemoteDesktopStandIn> remote_desktop = std::nullopt)
      : remote_desktop_(remote_desktop) {
    // Parsed before the thread starts, because run() reads both descriptions without the lock. The
    // wait below ends once run() has tried to take the bus name, whether or not that worked;
    // `ready()` tells which.
    info_ = interface_file(kXml);
    if (remote_desktop_) rd_info_ = interface_file(kRemoteDesktopXml);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return up_; });
  }
  ~StandInPortal() {
    // The quit is queued on the context instead of called directly: `up_` is set before the loop
    // runs, so a direct quit from a short-lived test could come too early and be lost, and the
    // join would then hang.
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    // Released after the join, since the thread uses them until it ends.
    if (info_) g_dbus_node_info_unref(info_);
    if (rd_info_) g_dbus_node_info_unref(rd_info_);
  }
  // A copy of `value` taken under the lock.
  template <typename T>
  T locked(const T& value) {
    // `value` refers to a member, and the returned copy is made before the guard is destroyed, so
    // the caller never holds a view of the live container.
    std::lock_guard lock(mu_);
    return value;
  }
  // RemoteDesktop: the methods called, the SelectDevices options seen (persist_mode,
  // restore_token as text), and the key edges sent as (keysym, pressed).
  std::vector<std::string> remote_calls() { return locked(rd_calls_); }
  // An option the client left out adds no entry, and entries of repeated SelectDevices calls pile
  // up in order.
  std::vector<std::pair<std::string, std::string>> select_options() { return locked(select_options_); }
  std::vector<std::pair<int32_t, bool>> keys() { return locked(keys_); }
  // Read without the lock: run() writes it before it sets `up_` under mu_, and the constructor has
  // waited for that.
  bool ready() const { return owned_; }
  std::vector<std::string> calls() { return locked(calls_); }
  // The ids bound so far, and the (id, preferred trigger) pairs of the last bind.
  std::vector<std::string> bound() { return locked(bound_); }
  // A bind that was refused or bound nothing leaves the pairs of the one before in place.
  std::vector<std::pair<std::string, std::string>> last_bind() { return locked(last_bind_); }
  // Empties the GlobalShortcuts calls only; the RemoteDesktop record and the bound ids stay.
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Sends Activated or Deactivated for the last session, back to back in order.
  void send(std::vector<std::pair<std::string, std::string>> signals) {
    struct Job {
      StandInPortal* self;
      std::vector<std::pair<std::string, std::string>> signals;
    };
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer ud) -> gboolean {
          auto* job = static_cast<Job*>(ud);
          // A client must have created a session before this, since `session_` goes out as an
          // object path. The signals name no destination, so they are broadcast, with timestamp 0
          // and no options.
          for (const auto& [name, id] : job->signals)
            g_dbus_connection_emit_signal(
                job->self->conn_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                name.c_str(), g_variant_new("(osta{sv})", job->self->session_.c_str(), id.c_str(), guint64(0), nullptr),
                nullptr);
          g_dbus_connection_flush_sync(job->self->conn_, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        new Job{this, std::move(signals)}, [](gpointer ud) { delete static_cast<Job*>(ud); });
  }

 private:
  // GDBus delivers calls to the context that is the thread's default when an object is registered.
  // Without the push they would go to the global default context, which this thread does not run.
  void run() {
    g_main_context_push_thread_default(ctx_);
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    conn_ = g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
    g_clear_error(&error);
    if (conn_ && info_) {
      static const GDBusInterfaceVTable vtable = {&StandInPortal::on_call, &StandInPortal::on_get, nullptr, {}};
      // The objects are registered before the name is requested, so that a client that sees the
      // name also finds the interfaces.
      g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", info_->interfaces[0], &vtable, this,
                                        nullptr, &error);
      g_clear_error(&error);
      // Both interfaces sit on the same object path and share on_get; only the method handler
      // differs.
      if (rd_info_) {
        static const GDBusInterfaceVTable rd_vtable = {
            &StandInPortal::on_remote_call, &StandInPortal::on_get, nullptr, {}};
        g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", rd_info_->interfaces[0], &rd_vtable,
                                          this, nullptr, &error);
        g_clear_error(&error);
      }
      GVariant* r =
          g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      g_clear_error(&error);
      // An error, the 2000 ms limit or any reply but 1 leaves `owned_` false, and the start-up
      // goes on.
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(r);
      }
    }
    {
      // Reached on every outcome above, or the constructor would wait for ever. Setting the flag
      // under mu_ keeps the wake-up from falling between the constructor's test and its wait.
      std::lock_guard lock(mu_);
      up_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    // The pop has to happen on the thread that pushed. The loop and context references made by the
    // member initializers are dropped here, not in the destructor.
    g_main_context_pop_thread_default(ctx_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char* interface, const char* property,
                          GError**, gpointer ud) {
    auto* self = static_cast<StandInPortal*>(ud);
    // `remote_desktop_` can be dereferenced for this interface, because it is registered only when
    // the option was given.
    const bool remote = std::string_view(interface) == "org.freedesktop.portal.RemoteDesktop";
    if (std::string_view(property) == "version")
      return g_variant_new_uint32(remote ? self->remote_desktop_->version : 1);
    if (std::string_view(property) == "AvailableDeviceTypes") return g_variant_new_uint32(7);
    return nullptr;
  }

  // Turns a unique bus name into a path element: ":1.42" becomes "1_42". Clients can work out the
  // same element and subscribe to the Response before they make the call.
  static std::string part_of(const char* sender) {
    std::string part;
    for (const char* c = sender; *c; ++c)
      if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
    return part;
  }

  // Key edges are recorded and answered with an empty reply. The other methods follow the portal's
  // request pattern: the reply carries a request path, and the outcome comes as a Response signal
  // on that path.
  static void on_remote_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                             GVariant* params, GDBusMethodInvocation* call, gpointer ud) {
    auto* self = static_cast<StandInPortal*>(ud);
    const std::string m = method;
    {
      std::lock_guard lock(self->mu_);
      self->rd_calls_.push_back(m);
    }
    if (m == "NotifyKeyboardKeysym" || m == "NotifyKeyboardKeycode") {
      gint32 key = 0;
      guint32 state = 0;
      // The null pointers skip the session and the options. Keysyms and keycodes land in the same
      // list, with nothing to tell them apart.
      g_variant_get(params, "(&o@a{sv}iu)", nullptr, nullptr, &key, &state);
      {
        std::lock_guard lock(self->mu_);
        self->keys_.emplace_back(key, state == 1);
      }
      // Called with mu_ released, so the callback may use keys() or remote_calls(). The reply goes
      // out after it, so a client that waits for the reply knows that the edge has been handled.
      if (self->remote_desktop_->on_key) self->remote_desktop_->on_key(key, state == 1);
      g_dbus_method_invocation_return_value(call, nullptr);
      return;
    }
    GVariant* options = nullptr;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    guint32 code = 0;
    if (m == "CreateSession") {
      g_variant_get(params, "(@a{sv})", &options);
      // Repeated sessions of one client get the same handle, unlike the numbered GlobalShortcuts
      // sessions.
      self->rd_session_ = "/org/freedesktop/portal/desktop/session/" + part_of(sender) + "/rd";
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->rd_session_.c_str()));
    } else if (m == "SelectDevices") {
      g_variant_get(params, "(&o@a{sv})", nullptr, &options);
      guint32 persist = 0;
      const char* restore = nullptr;
      // Held to the end of this branch, as tests read `select_options_` from their own thread.
      std::lock_guard lock(self->mu_);
      if (g_variant_lookup(options, "persist_mode", "u", &persist))
        self->select_options_.emplace_back("persist_mode", std::to_string(persist));
      // "&s" borrows the text from `options`, so it is copied here, before the unref below.
      if (g_variant_lookup(options, "restore_token", "&s", &restore))
        self->select_options_.emplace_back("restore_token", restore);
    } else if (m == "Start") {
      g_variant_get(params, "(&o&s@a{sv})", nullptr, nullptr, &options);
      if (self->remote_desktop_->refuse_start) {
        code = 1;
      } else {
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
        // Each successful Start yields a new token: "token-1", then "token-2". A test can tell by
        // it whether the client kept the latest one.
        if (self->remote_desktop_->version >= 2)
          g_variant_builder_add(&results, "{sv}", "restore_token",
                                g_variant_new_string(("token-" + std::to_string(++self->rd_tokens_)).c_str()));
      }
    } else {
      // No Response follows this error, because no request path was handed out.
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported", "not here");
      return;
    }
    // The token is copied out before `options`, which owns its text, is released.
    std::string token = token_of(options);
    if (options) g_variant_unref(options);
    std::string path = "/org/freedesktop/portal/desktop/request/" + part_of(sender) + "/" + token;
    // The reply precedes the signal, so that the client knows the request path by the time its
    // Response arrives.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    self->respond(sender, token, code, g_variant_builder_end(&results));
  }

  // The client's handle_token ends the request path. Without one, or without options, the path
  // ends in "t".
  static std::string token_of(GVariant* options) {
    const char* token = nullptr;
    if (options && g_variant_lookup(options, "handle_token", "&s", &token)) return token;
    return "t";
  }

  // Rebuilds the path the method reply carried, so both must derive it in the same way. The signal
  // goes to the caller alone, and `results` is a floating value that the message takes over.
  void respond(const char* sender, const std::string& token, guint32 code, GVariant* results) {
    std::string part;
    for (const char* c = sender; *c; ++c)
      if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
    std::string path = "/org/freedesktop/portal/desktop/request/" + part + "/" + token;
    g_dbus_connection_emit_signal(conn_, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer ud) {
    auto* self = static_cast<StandInPortal*>(ud);
    {
      // Recorded before the method is handled, so calls() can show a name whose effects are not
      // there yet.
      std::lock_guard lock(self->mu_);
      self->calls_.push_back(method);
    }
    std::string m = method;
    GVariant* options = nullptr;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    guint32 code = 0;
    if (m == "CreateSession") {
      g_variant_get(params, "(@a{sv})", &options);
      std::string part;
      for (const char* c = sender; *c; ++c)
        if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
      // The counter gives each session its own handle: the first one of ":1.42" ends in "1_42/s1".
      // send() uses the latest.
      self->session_ = "/org/freedesktop/portal/desktop/session/" + part + "/s" + std::to_string(++self->sessions_);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(self->session_.c_str()));
    } else if (m == "ListShortcuts") {
      g_variant_get(params, "(&o@a{sv})", nullptr, &options);
      // Ids outlive the session that bound them, so a new session lists the earlier ones too.
      g_variant_builder_add(&results, "{sv}", "shortcuts", self->bound_variant());
    } else if (m == "BindShortcuts") {
      GVariant* list = nullptr;
      g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", nullptr, &list, nullptr, &options);
      if (self->refuse_bind) {
        code = 1;
      } else if (self->bind_nothing) {
        // The element type has to be given, as an empty array has no child to take it from.
        g_variant_builder_add(&results, "{sv}", "shortcuts",
                              g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
      } else {
        GVariantIter it;
        g_variant_iter_init(&it, list);
        const char* id = nullptr;
        GVariant* opts = nullptr;
        // Covers both lists and the bound_variant() call below, which therefore must not lock mu_
        // itself.
        std::lock_guard lock(self->mu_);
        self->last_bind_.clear();
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &opts)) {
          // Stays empty when the shortcut has no preferred_trigger, since a failed lookup leaves
          // it untouched.
          const char* trigger = "";
          g_variant_lookup(opts, "preferred_trigger", "&s", &trigger);
          self->last_bind_.emplace_back(id, trigger);
          // `bound_` keeps each id once across binds, while `last_bind_` starts afresh: binding a,
          // then a and b, leaves a and b in both.
          if (std::find(self->bound_.begin(), self->bound_.end(), id) == self->bound_.end()) self->bound_.push_back(id);
          // Each round of the iterator hands over a new reference to the options.
          g_variant_unref(opts);
        }
        g_variant_builder_add(&results, "{sv}", "shortcuts", self->bound_variant());
      }
      g_variant_unref(list);
    }
    std::string token = token_of(options);
    if (options) g_variant_unref(options);
    std::string part;
    for (const char* c = sender; *c; ++c)
      if (*c != ':') part.push_back(*c == '.' ? '_' : *c);
    std::string path = "/org/freedesktop/portal/desktop/request/" + part + "/" + token;
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    self->respond(sender, token, code, g_variant_builder_end(&results));
  }

  // Called with mu_ held or on the stand-in's thread, the one writer of bound_.
  GVariant* bound_variant() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& id : bound_) {
      GVariantBuilder o;
      g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&o, "{sv}", "trigger_description", g_variant_new_string(id == keyless ? "" : "Ctrl+Alt+D"));
      // Adding the entry uses up the inner builder, so each id needs one of its own.
      g_variant_builder_add(&b, "(sa{sv})", id.c_str(), &o);
    }
    return g_variant_builder_end(&b);
  }

  GDBusNodeInfo* info_ = nullptr;
  GDBusNodeInfo* rd_info_ = nullptr;
  std::optional<RemoteDesktopStandIn> remote_desktop_;
  std::string rd_session_;
  int rd_tokens_ = 0;
  std::vector<std::string> rd_calls_;
  std::vector<std::pair<std::string, std::string>> select_options_;
  std::vector<std::pair<int32_t, bool>> keys_;
  // Declared before `loop_`, whose initializer uses it; members are initialized in the order of
  // declaration.
  GMainContext* ctx_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(ctx_, FALSE);
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  // Guards `up_` and the records that tests read: both call lists, the options, the keys, the
  // bound ids and the last bind.
  std::mutex mu_;
  std::condition_variable cv_;
  bool up_ = false;
  bool owned_ = false;
  std::vector<std::string> calls_;
  std::vector<std::string> bound_;
  std::vector<std::pair<std::string, std::string>> last_bind_;
  std::string session_;
  int sessions_ = 0;
};

}  // namespace dravo::hotkey::wayland::testing
