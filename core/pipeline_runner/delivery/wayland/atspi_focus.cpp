/*
 * Follows the active window through D-Bus signals and answers focus readings from that state. A
 * loop thread works the bus connection: on_window and on_owner feed ActiveWindows, scan asks the
 * windows directly, and on_name files application names, with the shared state written under the
 * watcher's mutex. read() runs on its callers' threads, takes the same mutex and waits on
 * `scanned` for a scan or a name it still lacks. In open() the subscriptions come before the scan,
 * and watching_ is set last. WatchedFocusKeyboard puts this reading behind those of KWin and the X
 * client.
 */
#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"

#include <gio/gio.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <vector>

#include "core/base/glib/loop_thread.h"
#include "core/base/log.h"

namespace dravo::pipeline_runner::wayland {

// ---- the state ----

uint64_t ActiveWindows::number(const std::string& app, const std::string& path) {
  // next_ is spent only when the pair is new, so a known window keeps its number. With next_ at 1,
  // (":1.4", "/w") gets 1 and next_ becomes 2; the same pair asked again gets 1.
  auto [it, added] = numbers_.try_emplace({app, path}, next_);
  if (added) apps_[next_++] = app;
  return it->second;
}

// An activation said twice must not look like a move, so an equal value returns before the count.
// Going from window 1 to none and then to window 2 counts two generations; going straight from 1
// to 2 counts one.
void ActiveWindows::set(std::optional<uint64_t> active) {
  if (active == active_) return;
  active_ = active;
  ++generation_;
}

void ActiveWindows::activated(const std::string& app, const std::string& path) { set(number(app, path)); }

// With window 2 active, a late deactivation of window 1 changes nothing, while one of window 2
// leaves none active. A window not seen before is numbered here too, and its fresh number cannot
// equal the active one.
void ActiveWindows::deactivated(const std::string& app, const std::string& path) {
  // Another window's activation may have come first: only the active one's counts.
  if (active_ && *active_ == number(app, path)) set(std::nullopt);
}

std::string ActiveWindows::active_app() const {
  if (!active_) return "";
  auto it = apps_.find(*active_);
  return it == apps_.end() ? "" : it->second;
}

void ActiveWindows::app_gone(const std::string& app) {
  // The active window's owner is looked up by number in apps_, which number() fills for every
  // number it hands out, so the index adds no entry. With its pairs erased below, the same name
  // and path seen later would be a new window with a new number.
  if (active_ && apps_[*active_] == app) set(std::nullopt);
  std::erase_if(numbers_, [&](const auto& entry) { return entry.first.first == app; });
}

// ---- the watcher's thread ----

namespace {

constexpr std::string_view kTarget = "dravo_core::inject";
// An application that does not answer must not hold up a dictation's focus reading long.
constexpr int kCallTimeoutMs = 500;
// How long a reading waits for the windows' own answer before it goes on without it.
constexpr auto kScanWait = std::chrono::milliseconds(150);
constexpr uint32_t kStateActive = 1;  // AT-SPI's state number

// Blocks for at most kCallTimeoutMs and gives null on an error, a timeout or a reply that is not
// of type `reply`. A floating `args` is consumed even when the call fails; the caller unrefs the
// result.
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const GVariantType* reply = nullptr) {
  return g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                     kCallTimeoutMs, nullptr, nullptr);
}

// The (bus name, path) children of an accessible.
std::vector<std::pair<std::string, std::string>> children(GDBusConnection* bus, const std::string& dest,
                                                          const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  GVariant* r = call(bus, dest.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetChildren", nullptr,
                     G_VARIANT_TYPE("(a(so))"));
  // An application that fails to answer counts as one without windows, so a scan goes on to the
  // next.
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(so))", &it);
  // These point into the reply's data, so they are copied into `out` before the iterator and the
  // reply are released.
  const char *child_dest = nullptr, *child_path = nullptr;
  while (g_variant_iter_next(it, "(&s&o)", &child_dest, &child_path)) out.emplace_back(child_dest, child_path);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

bool is_active(GDBusConnection* bus, const std::string& dest, const std::string& path) {
  GVariant* r =
      call(bus, dest.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetState", nullptr, G_VARIANT_TYPE("(au)"));
  if (!r) return false;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(au)", &it);
  // The states come as 32-bit words, and state 1 is bit 1 of the first. A first word of 0x2 shifts
  // to 1 and means active; 0x1 shifts to 0 and does not. An empty array leaves `read` false.
  uint32_t first = 0;
  const bool read = g_variant_iter_next(it, "u", &first);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return read && (first >> kStateActive & 1u);
}

// The listeners the applications send events for; they last while this connection does.
bool register_event(GDBusConnection* bus, const char* event) {
  constexpr const char* kRegistry = "org.a11y.atspi.Registry";
  constexpr const char* kPath = "/org/a11y/atspi/registry";
  GVariant* r = call(bus, kRegistry, kPath, kRegistry, "RegisterEvent",
                     g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""));
  // The arguments are built anew, as the first call has consumed its own.
  if (!r) r = call(bus, kRegistry, kPath, kRegistry, "RegisterEvent", g_variant_new("(s)", event));  // before 2.46
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

// Whether `name` on the bus is this process (its own windows' accessibles are served by
// the thread that may be the one asking: it must never wait for itself).
bool is_own(GDBusConnection* bus, const std::string& name, std::map<std::string, bool>& known) {
  // The process behind a unique bus name stays the same, so one question per name is enough and
  // later scans save a round trip.
  if (auto it = known.find(name); it != known.end()) return it->second;
  bool own = false;
  if (GVariant* r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"))) {
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    own = pid == static_cast<guint32>(::getpid());
    g_variant_unref(r);
  }
  return known[name] = own;
}

// The first window of another application on the bus that says it is active.
std::optional<std::pair<std::string, std::string>> find_active(GDBusConnection* bus, std::map<std::string, bool>& own) {
  // Two levels are walked: the registry root's children are the applications, and theirs are the
  // windows. Each call may block for its full timeout, so this runs without the watcher's mutex
  // held.
  for (const auto& [app, app_root] : children(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
    if (is_own(bus, app, own)) continue;
    for (const auto& [dest, window] : children(bus, app, app_root))
      if (is_active(bus, dest, window)) return std::pair{dest, window};
  }
  return std::nullopt;
}

}  // namespace

GDBusConnection* open_accessibility_bus() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return nullptr;
  GDBusConnection* bus = nullptr;
  // The first ask may start the bus's launcher: it gets longer than an application's answer.
  constexpr int kLaunchTimeoutMs = 5000;
  if (GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                kLaunchTimeoutMs, nullptr, nullptr)) {
    const char* address = nullptr;
    g_variant_get(r, "(&s)", &address);
    // `address` is borrowed from r, so r is released only after the connection is made. The
    // message bus flag has GIO do the greeting that gives the connection its unique name.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_variant_unref(r);
  }
  g_object_unref(session);
  return bus;
}

// The part of the watcher that lives on its thread. `owner` is a plain pointer: the watcher owns
// this object, so the thread never keeps the watcher alive.
struct AtspiFocusWatcher::Loop {
  AtspiFocusWatcher* owner = nullptr;
  GDBusConnection* bus = nullptr;
  std::vector<guint> subscriptions;
  glib::LoopThread thread;          // "dravo-atspi"
  std::condition_variable scanned;  // a scan of the windows finished, or an application was named
  std::map<std::string, bool> own;  // on the loop's thread only
  std::set<std::string> asking;     // applications whose name was asked for (under the owner's lock)
  // Under the owner's lock.
  bool scanning = false;
  uint64_t scans = 0;

  // Stopped in the destructor's body, while the condition variable and maps that the callbacks use
  // still exist.
  ~Loop() { thread.stop(); }

  static void on_window(GDBusConnection*, const char* sender, const char* path, const char*, const char* member,
                        GVariant*, gpointer data) {
    auto* self = static_cast<Loop*>(data);
    if (!sender || !path) return;
    const std::string_view event(member);
    std::lock_guard lock(self->owner->mu_);
    // Sender and path together name a window, since two applications may use the same path. The
    // mutex is held here, so asking for the name must not block: ask_name only sends the request.
    if (event == "Activate") {
      self->owner->windows_.activated(sender, path);
      self->ask_name(sender);
    } else if (event == "Deactivate" || event == "Destroy") {
      self->owner->windows_.deactivated(sender, path);
    }
  }

  // Carries one pending name request to on_name, which takes ownership and frees it whatever the
  // result.
  struct NameAsked {
    Loop* loop;
    std::string app;
  };

  static void on_name(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NameAsked> asked(static_cast<NameAsked*>(data));
    std::string name;
    if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
      GVariant* value = nullptr;
      g_variant_get(r, "(v)", &value);
      if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(value, nullptr);
      if (value) g_variant_unref(value);
      g_variant_unref(r);
    }
    std::lock_guard lock(asked->loop->owner->mu_);
    // A failed request is filed as an empty name. The entry's presence is what ends a reader's
    // wait and keeps ask_name from asking again.
    asked->loop->owner->app_names_[asked->app] = name;
    asked->loop->scanned.notify_all();
  }

  // Asks an application first seen for its name (under the owner's lock, on the loop's thread).
  void ask_name(const std::string& app) {
    // app_names_ covers the applications that have answered, `asking` those whose answer is still
    // on its way, so repeated activations send one request.
    if (owner->app_names_.count(app) || asking.count(app)) return;
    asking.insert(app);
    g_dbus_connection_call(bus, app.c_str(), "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_name, new NameAsked{this, app});
  }

  static void on_owner(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                       gpointer data) {
    auto* self = static_cast<Loop*>(data);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(args, "(&s&s&s)", &name, &old_owner, &new_owner);
    // Only a name that lost its owner goes further: a new owner that is not empty means the name
    // was taken or handed over, not that an application left.
    if (!name || !new_owner || *new_owner) return;
    std::lock_guard lock(self->owner->mu_);
    self->owner->windows_.app_gone(name);
    self->owner->app_names_.erase(name);
    self->asking.erase(name);
  }

  // Asks the windows themselves which is active (on the loop's thread).
  static gboolean scan(gpointer data) {
    auto* self = static_cast<Loop*>(data);
    auto active = find_active(self->bus, self->own);
    std::lock_guard lock(self->owner->mu_);
    // An activation event handled after a reader queued this scan, but before it ran, has already
    // set the active window, and that one is kept.
    if (active && !self->owner->windows_.active()) {
      self->owner->windows_.activated(active->first, active->second);
      self->ask_name(active->first);
    }
    self->scanning = false;
    ++self->scans;
    self->scanned.notify_all();
    return G_SOURCE_REMOVE;
  }

  void settle(bool watching) {
    std::lock_guard lock(owner->mu_);
    owner->watching_ = watching;
  }

  // On the loop's thread, before it runs.
  void open() {
    bus = open_accessibility_bus();
    if (!bus) {
      log::info(kTarget, "the accessibility bus cannot be reached; the focused window is not followed");
      settle(false);
    } else {
      // Signals are delivered to the context that is the thread's default at subscription, so this
      // must run on the loop's thread. Those that arrive during the calls below wait until the
      // loop runs, and so are applied after the scan, as the newer news.
      subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Event.Window", nullptr,
                                                                 nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_window,
                                                                 this, nullptr));
      subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                                 "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_owner, this, nullptr));
      // In the loop, register_event stands before `&& asked`, so one refusal does not keep the
      // later events from being registered.
      bool asked = true;
      for (const char* event : {"window:activate", "window:deactivate", "window:destroy"})
        asked = register_event(bus, event) && asked;
      // The window already active when the watch began.
      scan(this);
      if (!asked) log::info(kTarget, "the accessibility registry did not take the window events");
      else log::info(kTarget, "the focused window is followed through the accessibility bus");
      // Set after the first scan, so a reading made while the bus is still being opened returns
      // without starting or awaiting a scan.
      settle(asked);
    }
  }

  void close() {
    if (bus) {
      // Unsubscribed before the reference is dropped, as the subscriptions hold a plain pointer to
      // this Loop.
      for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
      g_object_unref(bus);
    }
  }
};

AtspiFocusWatcher::AtspiFocusWatcher() = default;

// The loop goes first, while the mutex, windows and names its callbacks reach through `owner` are
// still there.
AtspiFocusWatcher::~AtspiFocusWatcher() { loop_.reset(); }

std::shared_ptr<AtspiFocusWatcher> AtspiFocusWatcher::start() {
  // The constructor is private, so std::make_shared cannot be used.
  std::shared_ptr<AtspiFocusWatcher> watcher(new AtspiFocusWatcher());
  watcher->loop_ = std::make_unique<Loop>();
  watcher->loop_->owner = watcher.get();
  Loop* loop = watcher->loop_.get();
  if (auto started = loop->thread.start(
          "dravo-atspi", glib::LoopThread::ThreadDefault::Push,
          [loop] {
            loop->open();
            // True even when no bus was reached: readers learn that from watching_, not from a
            // failed start. If the thread itself fails to start, the watcher is still returned,
            // and its readings name no window and do not wait.
            return true;
          },
          [loop] { loop->close(); });
      !started)
    log::warn(kTarget, "the accessibility focus thread could not start", {{"err", started.error().to_string()}});
  return watcher;
}

AtspiFocusWatcher::Reading AtspiFocusWatcher::read() {
  std::unique_lock lock(mu_);
  if (!windows_.active() && watching_) {
    // An application that has just started sends its first window's activation before
    // it has learnt that anyone listens: ask the windows themselves, briefly.
    if (!loop_->scanning) {
      // Set before the scan is queued, so that readers arriving meanwhile share it. Called from
      // another thread, g_main_context_invoke only queues the scan, which then needs the mutex
      // held here; the wait below lets it go.
      loop_->scanning = true;
      g_main_context_invoke(loop_->thread.context(), Loop::scan, loop_.get());
    }
    // The next scan to finish is the one awaited, whether this reader queued it or found it
    // pending. With 4 scans done, the wait ends at 5 or after kScanWait.
    const uint64_t done = loop_->scans + 1;
    loop_->scanned.wait_for(lock, kScanWait, [&] { return loop_->scans >= done; });
  }
  // The active window's application is being asked its name (a terminal pastes otherwise).
  const auto named = [&] { return windows_.active_app().empty() || app_names_.count(windows_.active_app()); };
  // This wait has a limit of its own, so a reading that also waited for a scan can take about 300
  // ms. It ends early if the active window goes, since `named` looks the application up afresh
  // each time.
  if (!named()) loop_->scanned.wait_for(lock, kScanWait, named);
  auto name = app_names_.find(windows_.active_app());
  return {windows_.active(), name == app_names_.end() ? "" : name->second, windows_.generation(), watching_};
}

// ---- the keyboard ----

FocusedWindow watched_focus(const std::optional<FocusedWindow>& x_client, const AtspiFocusWatcher::Reading& bus) {
  // The bases keep the kinds of number apart: window 3 on the bus gives kAccessibleWindowBase + 3.
  // Without a window the generation stands in, so two unnamed focuses with an activation between
  // them, say at generations 2 and 4, compare as different.
  if (x_client) return *x_client;
  if (bus.window) return FocusedWindow{kAccessibleWindowBase + *bus.window, bus.app_name, bus.app_name};
  return FocusedWindow{kUntoldWindowBase + bus.generation, "", ""};
}

namespace {

// Wraps another keyboard and replaces only where the focus comes from; opening a key session goes
// straight to `keys_`. `x_client_` may be empty and `kwin_` null, but `keys_` and `watcher_` must
// be set.
class WatchedFocusKeyboard final : public PasteKeyboard {
 public:
  WatchedFocusKeyboard(std::shared_ptr<PasteKeyboard> keys, XClientFocus x_client,
                       std::shared_ptr<AtspiFocusWatcher> watcher, std::shared_ptr<KWinFocusWatcher> kwin)
      : keys_(std::move(keys)), x_client_(std::move(x_client)), watcher_(std::move(watcher)), kwin_(std::move(kwin)) {}
  bool accessibility_trusted() override { return keys_->accessibility_trusted(); }
  Result<std::unique_ptr<KeySession>, std::string> open() override { return keys_->open(); }
  // Only KWin's watcher is stopped here; the accessibility watcher ends when its last shared owner
  // lets it go.
  void stop_watching() override {
    if (kwin_) kwin_->stop();
  }
  std::optional<FocusedWindow> focus() override {
    // KWin is asked on every call, so it takes over as soon as it is watching, and the other two
    // sources serve again if it stops.
    if (kwin_)
      if (const KWinFocusWatcher::Reading r = kwin_->read(); r.watching) return kwin_focus(r);
    return watched_focus(x_client_ ? x_client_() : std::nullopt, watcher_->read());
  }

 private:
  std::shared_ptr<PasteKeyboard> keys_;
  XClientFocus x_client_;
  std::shared_ptr<AtspiFocusWatcher> watcher_;
  std::shared_ptr<KWinFocusWatcher> kwin_;
};

}  // namespace

std::shared_ptr<PasteKeyboard> with_watched_focus(std::shared_ptr<PasteKeyboard> keys, XClientFocus x_client,
                                                  std::shared_ptr<AtspiFocusWatcher> watcher,
                                                  std::shared_ptr<KWinFocusWatcher> kwin) {
  return std::make_shared<WatchedFocusKeyboard>(std::move(keys), std::move(x_client), std::move(watcher),
                                                std::move(kwin));
}

}  // namespace dravo::pipeline_runner::wayland
