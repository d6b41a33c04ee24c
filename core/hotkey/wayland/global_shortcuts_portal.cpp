#include "core/hotkey/wayland/global_shortcuts_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/hotkey/wayland/hold_filter.h"
#include "core/hotkey/wayland/portal_client.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::hotkey::portal";
constexpr const char* kBusName = kPortalBusName;
constexpr const char* kPath = kPortalPath;
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

GVariant* shortcuts_variant(const std::vector<PortalShortcut>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : list) {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    if (!s.preferred_trigger.empty())
      g_variant_builder_add(&opts, "{sv}", "preferred_trigger", g_variant_new_string(s.preferred_trigger.c_str()));
    g_variant_builder_add(&b, "(sa{sv})", s.id.c_str(), &opts);
  }
  return g_variant_builder_end(&b);
}

// The ids of an a(sa{sv}) "shortcuts" result.
std::vector<std::string> ids_of(GVariant* results) {
  std::vector<std::string> out;
  if (!results) return out;
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return out;
  GVariantIter it;
  g_variant_iter_init(&it, list);
  const char* id = nullptr;
  GVariant* opts = nullptr;
  while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &opts)) {
    out.emplace_back(id);
    g_variant_unref(opts);
  }
  g_variant_unref(list);
  return out;
}

}  // namespace

struct GlobalShortcutsPortal::Impl {
  PortalOptions options;
  Handler handler;
  PortalClient client{"dravo-portal-keys"};
  std::string session;
  guint activated_sub = 0, deactivated_sub = 0;
  GSource* release_timer = nullptr;
  HoldFilter filter{std::chrono::milliseconds(30)};
  mutable std::mutex mu;
  std::vector<std::string> bound_ids;

  ~Impl() {
    client.run([this] {
      close_session();
      return true;
    });
  }

  Status<std::string> connect() {
    auto version = client.connect(kInterface);
    if (!version) return Err(version.error());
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
    if (results.error().response == 1) return Err(std::string("the desktop refused the shortcuts"));
    if (results.error().response != 0) return Err(std::string("the desktop could not bind the shortcuts"));
    return Err(results.error().text);
  }

  Status<std::string> create_session() {
    auto results = request(
        "CreateSession", [](const std::string& token) { return portal_session_options(token, token); },
        options.request_timeout);
    if (!results) return Err(results.error());
    auto handle = portal_session_handle(*results);
    g_variant_unref(*results);
    if (!handle) return Err(std::string("the desktop opened no shortcut session"));
    session = std::move(*handle);
    return {};
  }

  Result<std::vector<std::string>, std::string> list() {
    auto results = request(
        "ListShortcuts",
        [this](const std::string& token) -> GVariant* {
          return g_variant_new("(o@a{sv})", session.c_str(), portal_token_options(token));
        },
        options.request_timeout);
    if (!results) return Err(results.error());
    auto ids = ids_of(*results);
    g_variant_unref(*results);
    return ids;
  }

  Status<std::string> bind(const std::vector<PortalShortcut>& wanted) {
    auto listed = list();
    if (!listed) return Err(listed.error());
    std::set<std::string> have(listed->begin(), listed->end());
    bool all = true;
    for (const auto& s : wanted) all = all && have.count(s.id) > 0;
    if (all) {
      // The desktop kept them from an earlier run: no dialog this time.
      std::lock_guard lock(mu);
      bound_ids = *listed;
      return {};
    }
    auto results = request(
        "BindShortcuts",
        [this, &wanted](const std::string& token) -> GVariant* {
          return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcuts_variant(wanted), "",
                               portal_token_options(token));
        },
        options.bind_timeout);
    if (!results) return Err(results.error());
    auto ids = ids_of(*results);
    g_variant_unref(*results);
    std::set<std::string> got(ids.begin(), ids.end());
    for (const auto& s : wanted)
      if (!got.count(s.id)) return Err("the desktop did not bind the shortcut \"" + s.id + "\"");
    std::lock_guard lock(mu);
    bound_ids = std::move(ids);
    return {};
  }

  void close_session() {
    if (release_timer) {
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
    if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 stamp = 0;
    g_variant_get(p, "(&o&st@a{sv})", &session, &id, &stamp, nullptr);
    if (self->session != session) return;  // another application's session
    const auto now = std::chrono::steady_clock::now();
    if (std::string_view(name) == "Activated") {
      if (self->filter.activated(id, now)) self->handler(id, HotkeyEdge::Pressed);
    } else {
      self->filter.deactivated(id, now);
      self->arm_release_timer();
    }
  }

  void arm_release_timer() {
    if (release_timer) {
      g_source_destroy(release_timer);
      g_source_unref(release_timer);
      release_timer = nullptr;
    }
    auto next = filter.next_deadline();
    if (!next) return;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    release_timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(wait.count(), 0)));
    g_source_set_callback(
        release_timer,
        [](gpointer ud) -> gboolean {
          auto* self = static_cast<Impl*>(ud);
          for (const auto& id : self->filter.due(std::chrono::steady_clock::now()))
            self->handler(id, HotkeyEdge::Released);
          // A later deadline gets a timer of its own; this one is spent.
          g_source_unref(self->release_timer);
          self->release_timer = nullptr;
          self->arm_release_timer();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(release_timer, client.context());
  }
};

GlobalShortcutsPortal::GlobalShortcutsPortal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalShortcutsPortal::~GlobalShortcutsPortal() = default;

Result<std::unique_ptr<GlobalShortcutsPortal>, std::string> GlobalShortcutsPortal::open(
    std::vector<PortalShortcut> shortcuts, Handler handler, PortalOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->filter = HoldFilter(options.repeat_window);
  impl->handler = std::move(handler);
  Impl* raw = impl.get();
  auto ready = raw->client.run([raw, &shortcuts]() -> Status<std::string> {
    if (auto st = raw->connect(); !st) return st;
    if (auto st = raw->create_session(); !st) return st;
    return raw->bind(shortcuts);
  });
  if (!ready) {
    log::warn(kTarget, "the desktop's shortcut portal cannot serve the hold key", {{"error", ready.error()}});
    return Err(ready.error());
  }
  return std::unique_ptr<GlobalShortcutsPortal>(new GlobalShortcutsPortal(std::move(impl)));
}

Status<std::string> GlobalShortcutsPortal::rebind(std::vector<PortalShortcut> shortcuts) {
  Impl* raw = impl_.get();
  return raw->client.run([raw, &shortcuts]() -> Status<std::string> { return raw->bind(shortcuts); });
}

std::vector<std::string> GlobalShortcutsPortal::bound() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bound_ids;
}

}  // namespace dravo::hotkey::wayland
