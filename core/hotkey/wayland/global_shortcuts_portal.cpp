/*
 * Keeps one portal session and turns its signals into Pressed and Released calls on the handler.
 * open and rebind run their steps through client.run: signals are subscribed first, then a session
 * is created, and what the desktop lists or binds is checked by decide and stored by keep.
 * Arriving signals go through on_signal into the HoldFilter, which reports a press at once and
 * leaves a release to a timer. Session, timer and filter belong to the portal's thread and have no
 * lock; only the two result lists are shared with callers, under mu.
 */
#include "core/hotkey/wayland/global_shortcuts_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/hotkey/wayland/hold_filter.h"
#include "core/hotkey/wayland/kde_key_names.h"
#include "core/hotkey/wayland/portal_client.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::hotkey::portal";
constexpr const char* kBusName = kPortalBusName;
constexpr const char* kPath = kPortalPath;
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// The session's token, the same every run: KDE names the shortcut component after it.
constexpr const char* kSessionToken = "dravo";

// Returns a floating variant, which the g_variant_new or g_variant_builder_add call it is passed
// to takes over, so no caller unrefs it.
GVariant* shortcuts_variant(const std::vector<PortalShortcut>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : list) {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    // Without a preferred trigger the key is left out of the options instead of being sent as an
    // empty string.
    if (!s.preferred_trigger.empty())
      g_variant_builder_add(&opts, "{sv}", "preferred_trigger", g_variant_new_string(s.preferred_trigger.c_str()));
    // The a{sv} format takes the builder itself and ends it, so opts needs no end or clear and is
    // initialised afresh for the next shortcut.
    g_variant_builder_add(&b, "(sa{sv})", s.id.c_str(), &opts);
  }
  return g_variant_builder_end(&b);
}

// The shortcuts of an a(sa{sv}) "shortcuts" result, each with its trigger_description
// (empty when the desktop gave none).
std::vector<BoundShortcut> shortcuts_of(GVariant* results) {
  std::vector<BoundShortcut> out;
  if (!results) return out;
  // The lookup gives null both for a missing key and for one of another type; either way the
  // result is an empty list.
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return out;
  GVariantIter it;
  g_variant_iter_init(&it, list);
  const char* id = nullptr;
  GVariant* opts = nullptr;
  // The id is borrowed from the list, while opts is a reference of our own that has to be released
  // in each round.
  while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &opts)) {
    const char* trigger = "";
    g_variant_lookup(opts, "trigger_description", "&s", &trigger);
    // trigger may point into opts, so the strings are copied here, before the unref.
    out.push_back({id, trigger});
    g_variant_unref(opts);
  }
  g_variant_unref(list);
  return out;
}

// KDE's shortcut service, which holds the keys the portal's KDE backend binds.
constexpr const char* kGlobalAccel = "org.kde.kglobalaccel";

// Asks the bus itself, which does not start the service. An error or the 2 s timeout counts as no.
bool has_global_accel(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kGlobalAccel),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

using ActionKeys = std::map<std::string, std::vector<int32_t>>;

// The keys kglobalaccel holds per action of the component at `path` (Qt key codes; 0 is none).
std::optional<ActionKeys> component_keys(GDBusConnection* bus, const std::string& path) {
  GVariant* r = g_dbus_connection_call_sync(bus, kGlobalAccel, path.c_str(), "org.kde.kglobalaccel.Component",
                                            "allShortcutInfos", nullptr, G_VARIANT_TYPE("(a(ssssssaiai))"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // Nullopt means the component could not be asked; an empty map means it answered and has no
  // actions.
  if (!r) return std::nullopt;
  ActionKeys out;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(ssssssaiai))", &it);
  const char* action = nullptr;
  GVariantIter* keys = nullptr;
  // The null arguments skip fields. The ai format allocates a new iterator for each action, hence
  // the free at the end of each round.
  while (g_variant_iter_next(it, "(&s&s&s&s&s&saiai)", &action, nullptr, nullptr, nullptr, nullptr, nullptr, &keys,
                             nullptr)) {
    // The entry is made even for an action without keys, so that global_accel_keys can recognise
    // the component by its ids and decide can see an empty key list.
    auto& held = out[action];
    int32_t key = 0;
    while (g_variant_iter_next(keys, "i", &key))
      if (key != 0) held.push_back(key);
    g_variant_iter_free(keys);
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return out;
}

// The keys of the component the portal made for our session: named after the session's
// token when the portal knows no app id, else after the app id; the component holding one
// of our ids is ours then.
std::optional<ActionKeys> global_accel_keys(GDBusConnection* bus, const std::string& token,
                                            const std::vector<PortalShortcut>& wanted) {
  std::string path = "/component/";
  // A D-Bus object path element allows only ASCII letters, digits and underscores, so a token such
  // as "my-app" would give /component/my_app.
  for (char c : token) path.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  if (auto keys = component_keys(bus, path)) return keys;
  GVariant* r =
      g_dbus_connection_call_sync(bus, kGlobalAccel, "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr,
                                  G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // With nullopt, decide goes by the portal's answer alone.
  if (!r) return std::nullopt;
  std::optional<ActionKeys> found;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(ao)", &it);
  const char* component = nullptr;
  // found is tested first, so the search ends at the first match. component points into r, which
  // therefore lives until after the loop.
  while (!found && g_variant_iter_next(it, "&o", &component)) {
    auto keys = component_keys(bus, component);
    if (!keys) continue;
    const bool ours =
        std::any_of(wanted.begin(), wanted.end(), [&](const PortalShortcut& s) { return keys->count(s.id) > 0; });
    if (ours) found = std::move(keys);
  }
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

}  // namespace

// The state behind one open portal. GDBus and the release timer hold its raw address, so it must
// not move, and both must be detached before it goes.
struct GlobalShortcutsPortal::Impl {
  PortalOptions options;
  Handler handler;
  PortalClient client{"dravo-portal-keys"};
  std::string session;
  guint activated_sub = 0, deactivated_sub = 0;
  // Null while no release is pending; otherwise we hold a reference of our own beside the main
  // context's.
  GSource* release_timer = nullptr;
  // This window is only a starting value: open puts the caller's in place before the first signal
  // can arrive.
  HoldFilter filter{PortalOptions{}.repeat_window};
  std::map<std::string, uint64_t> repeats;  // Deactivated+Activated pairs within the hold now
  bool binds_at_create = false;             // CreateSession's answer listed the shortcuts
  // Guards bound and unbound only, which keep writes and the public getters read.
  mutable std::mutex mu;
  std::vector<BoundShortcut> bound;
  std::vector<std::string> unbound;

  // Runs before any member is destroyed, so the client can still do the closing. It also cleans up
  // after an open that failed half way, which is why close_session accepts a missing timer, bus or
  // subscription.
  ~Impl() {
    client.run([this] {
      close_session();
      return true;
    });
  }

  // Subscribing comes before the session exists, so no signal of the new session is missed; until
  // its handle is stored, on_signal drops whatever arrives.
  Status<std::string> connect() {
    auto version = client.connect(kInterface);
    if (!version) return Err(version.error());
    return subscribe();
  }

  // GDBus delivers signals in the thread-default context of the thread that subscribes, so this
  // has to be called from within client.run.
  Status<std::string> subscribe() {
    activated_sub = g_dbus_connection_signal_subscribe(client.bus(), kBusName, kInterface, "Activated", kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
    deactivated_sub =
        g_dbus_connection_signal_subscribe(client.bus(), kBusName, kInterface, "Deactivated", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
    return {};
  }

  // A request of this interface; a refusal in the words of the shortcuts.
  Result<GVariant*, std::string> request(const char* method, const std::function<GVariant*(const std::string&)>& params,
                                         std::chrono::milliseconds timeout) {
    auto results = client.request(kInterface, method, params, timeout);
    if (results) return *results;
    // Response 1 is the portal's code for a request the user cancelled. Other nonzero codes, such
    // as 2, get the general text, and 0 means that the client's own error text says what went
    // wrong.
    if (results.error().response == 1) return Err(std::string("the desktop refused the shortcuts"));
    if (results.error().response != 0) return Err(std::string("the desktop could not bind the shortcuts"));
    return Err(results.error().text);
  }

  // The session, with the shortcuts in its options: KDE's backend binds those and ignores
  // BindShortcuts' list. The answer's shortcuts, if any.
  Result<std::vector<BoundShortcut>, std::string> create_session(const std::vector<PortalShortcut>& wanted) {
    auto results = request(
        "CreateSession",
        [&wanted](const std::string& token) {
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
          g_variant_builder_add(&b, "{sv}", "shortcuts", shortcuts_variant(wanted));
          return g_variant_new("(a{sv})", &b);
        },
        options.request_timeout);
    if (!results) return Err(results.error());
    // Handle and shortcuts are both read out before the results are released.
    auto handle = portal_session_handle(*results);
    auto given = shortcuts_of(*results);
    g_variant_unref(*results);
    if (!handle) return Err(std::string("the desktop opened no shortcut session"));
    session = std::move(*handle);
    // Once set, the flag stays set: an empty list gets an empty answer even from a backend that
    // binds here, and that must not send later changes to BindShortcuts.
    binds_at_create = binds_at_create || !given.empty();
    return given;
  }

  Result<std::vector<BoundShortcut>, std::string> list() {
    auto results = request(
        "ListShortcuts",
        [this](const std::string& token) -> GVariant* {
          // The @ takes a finished variant, where a plain a{sv} would expect a builder.
          return g_variant_new("(o@a{sv})", session.c_str(), portal_token_options(token));
        },
        options.request_timeout);
    if (!results) return Err(results.error());
    auto listed = shortcuts_of(*results);
    g_variant_unref(*results);
    return listed;
  }

  // Which of `wanted` the desktop really gave a key, from its answer: a trigger named, and
  // on KDE a key kglobalaccel holds for it.
  std::pair<std::vector<BoundShortcut>, std::vector<std::string>> decide(const std::vector<PortalShortcut>& wanted,
                                                                         const std::vector<BoundShortcut>& answer) {
    // Left empty when kglobalaccel is absent or cannot be read, and then a named trigger is
    // enough. For example, an answer of "Meta+Space" for "dictate" counts as bound without
    // kglobalaccel, but as missing when kglobalaccel lists "dictate" with no keys.
    std::optional<ActionKeys> held;
    if (has_global_accel(client.bus())) held = global_accel_keys(client.bus(), kSessionToken, wanted);
    std::vector<BoundShortcut> got;
    std::vector<std::string> missing;
    for (const auto& s : wanted) {
      const BoundShortcut* a = nullptr;
      for (const auto& x : answer)
        if (x.id == s.id) a = &x;
      bool keyed = a && !a->trigger.empty();
      std::string trigger = keyed ? a->trigger : "";
      if (keyed && held) {
        auto it = held->find(s.id);
        keyed = it != held->end() && !it->second.empty();
        // KDE's own words for a modifier held alone are garbled: its key codes are named instead.
        if (keyed) trigger = kde_keys_name(it->second);
      }
      if (keyed) got.push_back({s.id, std::move(trigger)});
      else missing.push_back(s.id);
    }
    return {std::move(got), std::move(missing)};
  }

  // Some shortcuts without a key are only logged; it is an error when none of a non-empty list got
  // one, and the stored lists then stay as they were. An empty list succeeds and clears both.
  Status<std::string> keep(const std::vector<PortalShortcut>& wanted, const std::vector<BoundShortcut>& answer) {
    auto [got, missing] = decide(wanted, answer);
    if (got.empty() && !wanted.empty())
      return Err("the desktop did not bind the shortcut \"" + wanted.front().id + "\"");
    for (const auto& id : missing) log::warn(kTarget, "the desktop gave a shortcut no key", {{"id", id}});
    for (const auto& b : got)
      log::info(kTarget, "the desktop bound a shortcut", {{"id", b.id}, {"trigger", b.trigger}});
    // Taken only after the D-Bus calls and the logging, so a getter never waits for them.
    std::lock_guard lock(mu);
    bound = std::move(got);
    unbound = std::move(missing);
    return {};
  }

  // True for an empty list too, so bind then makes no BindShortcuts call.
  bool all_keyed(const std::vector<PortalShortcut>& wanted, const std::vector<BoundShortcut>& answer) {
    return decide(wanted, answer).second.empty();
  }

  // Binds `wanted` on the session: what the desktop already holds is kept without a
  // dialog; otherwise BindShortcuts, as the later portal versions take it.
  Status<std::string> bind(const std::vector<PortalShortcut>& wanted) {
    auto listed = list();
    if (!listed) return Err(listed.error());
    // A backend that bound at CreateSession ignores BindShortcuts' list (KDE's only opens
    // its settings): what the session holds is the answer.
    if (binds_at_create || all_keyed(wanted, *listed)) return keep(wanted, *listed);
    auto results = request(
        "BindShortcuts",
        [this, &wanted](const std::string& token) -> GVariant* {
          return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcuts_variant(wanted), "",
                               portal_token_options(token));
        },
        options.bind_timeout);
    if (!results) return Err(results.error());
    auto answer = shortcuts_of(*results);
    g_variant_unref(*results);
    return keep(wanted, answer);
  }

  // A changed list: BindShortcuts on this session; a backend that binds only at
  // CreateSession (KDE) gets a new session with the whole list.
  Status<std::string> rebind(const std::vector<PortalShortcut>& wanted) {
    if (!binds_at_create) return bind(wanted);
    // The old session goes first because the new one uses the same token. Closing also drops the
    // signal subscriptions, so they are made again before the new session exists.
    close_session();
    if (auto st = subscribe(); !st) return st;
    auto created = create_session(wanted);
    if (!created) return Err(created.error());
    return bind(wanted);
  }

  // Can be called in any state and more than once, since each handle is reset after its release.
  // It must run on the portal's thread, where the timer and the signals are dispatched.
  void close_session() {
    if (release_timer) {
      // Destroying takes the source out of the context so that it cannot fire; the unref then
      // gives up our own reference.
      g_source_destroy(release_timer);
      g_source_unref(release_timer);
      release_timer = nullptr;
    }
    if (!client.bus()) return;
    if (activated_sub) g_dbus_connection_signal_unsubscribe(client.bus(), activated_sub);
    if (deactivated_sub) g_dbus_connection_signal_unsubscribe(client.bus(), deactivated_sub);
    activated_sub = deactivated_sub = 0;
    client.close_session(session);
    session.clear();
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* p,
                        gpointer ud) {
    auto* self = static_cast<Impl*>(ud);
    // g_variant_get requires a value that matches its format, so a signal of another shape is
    // dropped first.
    if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 stamp = 0;
    g_variant_get(p, "(&o&st@a{sv})", &session, &id, &stamp, nullptr);
    if (self->session != session) return;  // another application's session
    // The filter's deadlines are compared with steady_clock, so the arrival time is used and the
    // portal's own stamp is not.
    const auto now = std::chrono::steady_clock::now();
    if (std::string_view(name) == "Activated") {
      // A repeat leaves the running timer alone: it fires, finds nothing due for this shortcut and
      // is armed again only if another release waits.
      if (self->filter.activated(id, now)) self->handler(id, HotkeyEdge::Pressed);
      else ++self->repeats[id];
    } else {
      self->filter.deactivated(id, now);
      self->arm_release_timer();
    }
  }

  // One timer serves all shortcuts, set to the earliest deadline, so each new release replaces it.
  void arm_release_timer() {
    if (release_timer) {
      g_source_destroy(release_timer);
      g_source_unref(release_timer);
      release_timer = nullptr;
    }
    auto next = filter.next_deadline();
    if (!next) return;
    // The cast cuts off fractions, so the timer can fire a little early: with 99.7 ms left it
    // waits 99. The callback then finds nothing due and arms again for the rest.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    // An overdue deadline gives a negative wait, which as an unsigned number would be a very long
    // one; -3 becomes 0 and fires at once.
    release_timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(wait.count(), 0)));
    // Below the signals' priority: an Activated already queued when the window ends is
    // handled first and continues the hold.
    g_source_set_priority(release_timer, G_PRIORITY_LOW);
    g_source_set_callback(
        release_timer,
        [](gpointer ud) -> gboolean {
          auto* self = static_cast<Impl*>(ud);
          for (const auto& id : self->filter.due(std::chrono::steady_clock::now())) {
            if (auto n = self->repeats[id]; n > 0)
              log::info(kTarget, "the desktop's key repeat went on within one hold", {{"id", id}, {"repeats", n}});
            self->repeats.erase(id);
            self->handler(id, HotkeyEdge::Released);
          }
          // A later deadline gets a timer of its own; this one is spent.
          g_source_unref(self->release_timer);
          // Must be null before arming again, or arm_release_timer would destroy and unref a
          // source whose reference has just been given up.
          self->release_timer = nullptr;
          self->arm_release_timer();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // The context takes its own reference, and the callback runs on the thread that iterates this
    // context, the same one that changes the filter.
    g_source_attach(release_timer, client.context());
  }
};

GlobalShortcutsPortal::GlobalShortcutsPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
GlobalShortcutsPortal::~GlobalShortcutsPortal() = default;

Result<std::unique_ptr<GlobalShortcutsPortal>, std::string> GlobalShortcutsPortal::open(
    std::vector<PortalShortcut> shortcuts, Handler handler, PortalOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // Set before client.run, while nothing else can reach the filter.
  impl->filter = HoldFilter(options.repeat_window);
  impl->handler = std::move(handler);
  Impl* raw = impl.get();
  auto ready = raw->client.run([raw, &shortcuts]() -> Status<std::string> {
    if (auto st = raw->connect(); !st) return st;
    auto created = raw->create_session(shortcuts);
    if (!created) return Err(created.error());
    return raw->bind(shortcuts);
  });
  // Returning the error destroys impl, whose destructor closes whatever was opened so far.
  if (!ready) {
    log::warn(kTarget, "the desktop's shortcut portal cannot serve the hold key", {{"error", ready.error()}});
    return Err(ready.error());
  }
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<GlobalShortcutsPortal>(new GlobalShortcutsPortal(std::move(impl)));
}

Status<std::string> GlobalShortcutsPortal::rebind(std::vector<PortalShortcut> shortcuts) {
  Impl* raw = impl_.get();
  // The list can be captured by reference because run hands back the result and so waits for the
  // work.
  return raw->client.run([raw, &shortcuts]() -> Status<std::string> { return raw->rebind(shortcuts); });
}

std::vector<std::string> GlobalShortcutsPortal::bound() const {
  std::vector<std::string> out;
  for (const auto& b : triggers()) out.push_back(b.id);
  return out;
}

std::vector<BoundShortcut> GlobalShortcutsPortal::triggers() const {
  // Returns a copy made under the lock, since a rebind may replace the list at any moment.
  std::lock_guard lock(impl_->mu);
  return impl_->bound;
}

std::vector<std::string> GlobalShortcutsPortal::unbound() const {
  std::lock_guard lock(impl_->mu);
  return impl_->unbound;
}

}  // namespace dravo::hotkey::wayland
