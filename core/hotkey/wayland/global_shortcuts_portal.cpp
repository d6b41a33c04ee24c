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
#include "core/base/thread.h"
#include "core/hotkey/wayland/hold_filter.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::hotkey::portal";
constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

std::string error_text(GError* e) { return e && e->message ? std::string(e->message) : std::string("unknown error"); }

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

// A request's options: its handle token, the one option every call here passes.
GVariant* token_options(const std::string& token) {
  GVariantBuilder o;
  g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&o);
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
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  GDBusConnection* bus = nullptr;
  std::string sender_part;  // the unique name, ':' dropped and '.' as '_'
  std::string session;
  guint activated_sub = 0, deactivated_sub = 0;
  GSource* release_timer = nullptr;
  HoldFilter filter{std::chrono::milliseconds(30)};
  uint64_t tokens = 0;
  mutable std::mutex mu;
  std::vector<std::string> bound_ids;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      run_on_thread([this] {
        close_session();
        g_main_loop_quit(loop);
        return true;
      });
      thread.join();
    }
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  // Runs `f` on the portal thread and waits for its answer.
  template <typename F>
  auto run_on_thread(F f) -> decltype(f()) {
    using R = decltype(f());
    struct Call {
      F f;
      std::promise<R> done;
    };
    auto* call = new Call{std::move(f), {}};
    auto answer = call->done.get_future();
    g_main_context_invoke_full(
        ctx, G_PRIORITY_DEFAULT,
        [](gpointer ud) -> gboolean {
          auto* c = static_cast<Call*>(ud);
          c->done.set_value(c->f());
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer ud) { delete static_cast<Call*>(ud); });
    return answer.get();
  }

  Status<std::string> connect() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      std::string text = "no session bus: " + error_text(error);
      g_clear_error(&error);
      return Err(text);
    }
    std::string unique = g_dbus_connection_get_unique_name(bus);
    for (char c : unique)
      if (c != ':') sender_part.push_back(c == '.' ? '_' : c);
    // The portal must be there and offer the interface: its version says so.
    GVariant* v = g_dbus_connection_call_sync(bus, kBusName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!v) {
      log::info(kTarget, "the desktop portal offers no GlobalShortcuts interface", {{"error", error_text(error)}});
      g_clear_error(&error);
      return Err(std::string("the desktop has no GlobalShortcuts portal"));
    }
    g_variant_unref(v);
    activated_sub = g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, "Activated", kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
    deactivated_sub = g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, "Deactivated", kPath, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
    return {};
  }

  // Calls a method that answers through a Request object and waits for its Response.
  // The results (owned by the caller), or the reason it failed.
  Result<GVariant*, std::string> request(const char* method, GVariant* (*params)(const std::string& token, void*),
                                         void* ud, std::chrono::milliseconds timeout) {
    std::string token = "dravo" + std::to_string(++tokens);
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part + "/" + token;
    struct Answer {
      bool done = false;
      uint32_t code = 2;
      GVariant* results = nullptr;
    } answer;
    guint sub = g_dbus_connection_signal_subscribe(
        bus, kBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* p, gpointer ud) {
          auto* a = static_cast<Answer*>(ud);
          if (a->done || !g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
          g_variant_get(p, "(u@a{sv})", &a->code, &a->results);
          a->done = true;
        },
        &answer, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kPath, kInterface, method, params(token, ud),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      g_dbus_connection_signal_unsubscribe(bus, sub);
      std::string text = fmt::format("{} failed: {}", method, error_text(error));
      g_clear_error(&error);
      return Err(text);
    }
    g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!answer.done && std::chrono::steady_clock::now() < deadline) {
      GSource* tick = g_timeout_source_new(50);
      g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(tick, ctx);
      g_main_context_iteration(ctx, TRUE);
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    g_dbus_connection_signal_unsubscribe(bus, sub);
    if (!answer.done) return Err(fmt::format("{} got no answer from the desktop", method));
    if (answer.code != 0) {
      if (answer.results) g_variant_unref(answer.results);
      return Err(std::string(answer.code == 1 ? "the desktop refused the shortcuts" : "the desktop could not bind the shortcuts"));
    }
    return answer.results;
  }

  Status<std::string> create_session() {
    auto results = request(
        "CreateSession",
        [](const std::string& token, void*) -> GVariant* {
          GVariantBuilder o;
          g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          g_variant_builder_add(&o, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
          return g_variant_new("(a{sv})", &o);
        },
        nullptr, options.request_timeout);
    if (!results) return Err(results.error());
    const char* handle = nullptr;
    if (!g_variant_lookup(*results, "session_handle", "&s", &handle) &&
        !g_variant_lookup(*results, "session_handle", "&o", &handle)) {
      g_variant_unref(*results);
      return Err(std::string("the desktop opened no shortcut session"));
    }
    session = handle;
    g_variant_unref(*results);
    return {};
  }

  Result<std::vector<std::string>, std::string> list() {
    auto results = request(
        "ListShortcuts",
        [](const std::string& token, void* ud) -> GVariant* {
          auto* self = static_cast<Impl*>(ud);
          return g_variant_new("(o@a{sv})", self->session.c_str(), token_options(token));
        },
        this, options.request_timeout);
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
    struct Args {
      Impl* self;
      const std::vector<PortalShortcut>* wanted;
    } args{this, &wanted};
    auto results = request(
        "BindShortcuts",
        [](const std::string& token, void* ud) -> GVariant* {
          auto* a = static_cast<Args*>(ud);
          return g_variant_new("(o@a(sa{sv})s@a{sv})", a->self->session.c_str(), shortcuts_variant(*a->wanted), "",
                               token_options(token));
        },
        &args, options.bind_timeout);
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
    if (!bus) return;
    if (activated_sub) g_dbus_connection_signal_unsubscribe(bus, activated_sub);
    if (deactivated_sub) g_dbus_connection_signal_unsubscribe(bus, deactivated_sub);
    activated_sub = deactivated_sub = 0;
    if (!session.empty()) {
      GVariant* r = g_dbus_connection_call_sync(bus, kBusName, session.c_str(), "org.freedesktop.portal.Session",
                                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      session.clear();
    }
    g_object_unref(bus);
    bus = nullptr;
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
    g_source_attach(release_timer, ctx);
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
  impl->thread = std::thread([raw] {
    set_current_thread_name("dravo-portal-keys");
    g_main_context_push_thread_default(raw->ctx);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->ctx);
  });
  auto ready = raw->run_on_thread([raw, &shortcuts]() -> Status<std::string> {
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
  return raw->run_on_thread([raw, &shortcuts]() -> Status<std::string> { return raw->bind(shortcuts); });
}

std::vector<std::string> GlobalShortcutsPortal::bound() const {
  std::lock_guard lock(impl_->mu);
  return impl_->bound_ids;
}

}  // namespace dravo::hotkey::wayland
