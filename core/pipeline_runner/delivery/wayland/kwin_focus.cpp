/*
 * Follows the focused window on KDE by loading a small JavaScript into KWin over D-Bus and taking
 * its calls back on an exported object. start() makes the watcher and its loop thread, where
 * open() connects, finds KWin's owner, exports the object, writes the script to a file and has
 * KWin load and run it. Each report goes through on_call() to activated(), which stores it under
 * mu_ for read() to copy. The object has to be exported before the script runs, because the script
 * reports the current window at once.
 */
#include "core/pipeline_runner/delivery/wayland/kwin_focus.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/base/glib/loop_thread.h"
#include "core/base/log.h"

namespace dravo::pipeline_runner::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::inject";
constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kObjectPath = "/org/dravo/KWinFocus";
constexpr const char* kInterface = "org.dravo.KWinFocus";
constexpr const char* kMethod = "Activated";
// One name for the script: a run that ended without unloading it (a crash) left it
// loaded, and the next run unloads it before loading its own.
constexpr const char* kScriptName = "dravo-focus";
// In milliseconds, for each call made with it: a KWin that does not answer holds up the loop's
// thread for two seconds per call, not the caller of start().
constexpr int kKWinCallTimeoutMs = 2000;

// The three string arguments keep the order of the script's callDBus() call and of the unpacking
// in on_call(). The interface and method names repeat kInterface and kMethod, so a rename has to
// touch both places.
constexpr const char* kIntrospection =
    "<node><interface name='org.dravo.KWinFocus'><method name='Activated'>"
    "<arg type='s' name='resource_class' direction='in'/><arg type='s' name='resource_name' direction='in'/>"
    "<arg type='s' name='desktop_file' direction='in'/></method></interface></node>";

// The caller owns the returned reply and unrefs it; null means the call failed and has been
// logged. Calls whose failure is ordinary, the owner lookup and the unload, bypass this and stay
// quiet.
GVariant* kwin_call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
                    GVariant* args, const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                            kKWinCallTimeoutMs, nullptr, &error);
  if (!r) {
    log::info(kTarget, "KWin's scripting call failed", {{"method", std::string(method)}, {"error", error->message}});
    g_error_free(error);
  }
  return r;
}

}  // namespace

// Doubled braces come out as single ones, and the four "{}" take the arguments as they are, inside
// JavaScript string quotes, so none may hold a double quote, a backslash or a line break. The
// script connects to the signal first and then reports the active window, so the first reading
// does not wait for a focus change.
std::string kwin_focus_script(std::string_view service, std::string_view path, std::string_view interface,
                              std::string_view method) {
  // KWin 5 gives the window class as bytes (an ArrayBuffer to the script), KWin 6 as text;
  // KWin 6 also renamed the signal and the property.
  return fmt::format(R"js((function () {{
  function text(v) {{
    if (v === undefined || v === null) return "";
    if (typeof v === "string") return v;
    try {{ return String.fromCharCode.apply(null, new Uint8Array(v)); }} catch (e) {{ return String(v); }}
  }}
  function report(w) {{
    callDBus("{}", "{}", "{}", "{}", w ? text(w.resourceClass) : "", w ? text(w.resourceName) : "",
             w ? text(w.desktopFileName) : "");
  }}
  if (workspace.windowActivated) {{
    workspace.windowActivated.connect(report);
    report(workspace.activeWindow);
  }} else {{
    workspace.clientActivated.connect(report);
    report(workspace.activeClient);
  }}
}})();
)js",
                     service, path, interface, method);
}

struct KWinFocusWatcher::Loop {
  KWinFocusWatcher* owner = nullptr;
  GDBusConnection* bus = nullptr;
  std::string kwin_owner;  // KWin's unique name: the only caller obeyed
  std::string script_file;
  guint object = 0;
  bool loaded = false;
  glib::LoopThread thread;  // "dravo-kwin"; the members above are its own

  // The callbacks on the thread use the members above, so it is stopped before any of them is
  // destroyed.
  ~Loop() { thread.stop(); }

  // Clearing the path makes a repeated call do nothing: on_call() drops the file at the first
  // report, and close() calls this again.
  void drop_file() {
    if (!script_file.empty()) ::unlink(script_file.c_str());
    script_file.clear();
  }

  // GDBus delivers this in the main context that was the thread's default when load() registered
  // the object, so it runs on the loop's thread. Both ways out answer the invocation, which also
  // gives up its reference.
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    if (!sender || sender != self->kwin_owner || std::string_view(method) != kMethod) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only KWin reports here");
      return;
    }
    const char *klass = nullptr, *name = nullptr, *desktop = nullptr;
    // "&s" borrows the strings from `args`; activated() gets copies, made before the invocation is
    // answered and may free them.
    g_variant_get(args, "(&s&s&s)", &klass, &name, &desktop);
    self->owner->activated({klass, name, desktop});
    self->drop_file();  // KWin has read it
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  bool write_script() {
    const char* dir = g_get_user_runtime_dir();
    std::string path = std::string(dir) + "/dravo-kwin-focus-XXXXXX.js";
    // Replaces the six X's inside `path` itself, so `path` then names the real file; 3 is the
    // length of the ".js" suffix left untouched.
    const int fd = ::mkstemps(path.data(), 3);  // 0600
    if (fd < 0) return false;
    const std::string script =
        kwin_focus_script(g_dbus_connection_get_unique_name(bus), kObjectPath, kInterface, kMethod);
    // A short write counts as a failure, so KWin is not handed a script cut off in the middle.
    const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    ::close(fd);
    script_file = path;
    if (!written) drop_file();
    return written;
  }

  // Loads and starts the script; false when KWin is not there or refuses it.
  bool load() {
    // GetNameOwner only looks the name up and starts no service, so asking on another desktop has
    // no side effect there.
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, kKWinCallTimeoutMs, nullptr, nullptr);
    if (!r) return false;  // no KWin: another desktop
    const char* unique = nullptr;
    g_variant_get(r, "(&s)", &unique);
    kwin_owner = unique;
    g_variant_unref(r);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    object = g_dbus_connection_register_object(bus, kObjectPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (object == 0 || !write_script()) return false;
    unload();
    r = kwin_call(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                  g_variant_new("(ss)", script_file.c_str(), kScriptName), G_VARIANT_TYPE("(i)"));
    if (!r) return false;
    gint32 id = -1;
    g_variant_get(r, "(i)", &id);
    g_variant_unref(r);
    if (id < 0) return false;
    // Set as soon as KWin holds the script, before it is run, since close() decides by this
    // whether there is something to unload.
    loaded = true;
    r = kwin_call(bus, kKWin, ("/" + std::to_string(id)).c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

  // The result is dropped without a log line, because the call made ahead of loading usually finds
  // no script of that name.
  void unload() {
    if (GVariant* r = g_dbus_connection_call_sync(bus, kKWin, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                                  g_variant_new("(s)", kScriptName), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kKWinCallTimeoutMs, nullptr, nullptr))
      g_variant_unref(r);
  }

  // On the loop's thread: KWin's script loaded, or false (the loop does not run).
  bool open() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The message bus flag makes GDBus say hello to the bus, which gives this connection the
    // unique name that write_script() puts into the script as the address to call.
    if (address)
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    g_free(address);
    if (bus && load()) {
      log::info(kTarget, "KWin reports the focused window");
      return true;
    }
    // An empty kwin_owner means the bus knows no KWin, the normal case on other desktops, and is
    // not logged here.
    if (bus && !kwin_owner.empty())
      log::info(kTarget, "KWin would not run the focus script; the focused window is not followed through KWin");
    return false;
  }

  // The script is unloaded while its object still exists, so it does not call into nothing, and
  // the flush sends what is queued before the connection is let go.
  void close() {
    if (bus) {
      if (loaded) unload();
      if (object) g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    drop_file();
  }
};

KWinFocusWatcher::KWinFocusWatcher() = default;

KWinFocusWatcher::~KWinFocusWatcher() { stop(); }

void KWinFocusWatcher::stop() { loop_.reset(); }

// The loop keeps a plain pointer to the watcher, which holds because the watcher's destructor ends
// the loop first. If the thread cannot start, the caller still gets a watcher, whose reading stays
// at not watching.
std::shared_ptr<KWinFocusWatcher> KWinFocusWatcher::start() {
  std::shared_ptr<KWinFocusWatcher> watcher(new KWinFocusWatcher());
  watcher->loop_ = std::make_unique<Loop>();
  watcher->loop_->owner = watcher.get();
  Loop* loop = watcher->loop_.get();
  if (auto started = loop->thread.start(
          "dravo-kwin", glib::LoopThread::ThreadDefault::Push, [loop] { return loop->open(); },
          [loop] { loop->close(); });
      !started)
    log::warn(kTarget, "the KWin focus thread could not start", {{"err", started.error().to_string()}});
  return watcher;
}

// Reports with no window count as well: focus going from one window to none and back gives
// activations 1, 2 and 3, so the return differs from the start.
void KWinFocusWatcher::activated(KWinActivation window) {
  std::lock_guard lock(mu_);
  reading_.watching = true;
  ++reading_.activation;
  reading_.window = std::move(window);
}

// A reading with activation 5, no class, name "kwrite" and desktop file "org.kde.kwrite" gives
// window kKWinWindowBase + 5, instance "kwrite" and class "org.kde.kwrite".
FocusedWindow kwin_focus(const KWinFocusWatcher::Reading& reading) {
  const KWinActivation& w = reading.window;
  return FocusedWindow{kKWinWindowBase + reading.activation, w.resource_name,
                       w.resource_class.empty() ? w.desktop_file : w.resource_class};
}

KWinFocusWatcher::Reading KWinFocusWatcher::read() const {
  std::lock_guard lock(mu_);
  return reading_;
}

}  // namespace dravo::pipeline_runner::wayland
