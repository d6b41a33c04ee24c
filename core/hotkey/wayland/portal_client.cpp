/*
 * Runs a GLib main loop on a thread of its own and makes blocking calls to the desktop portal from
 * there. Work reaches the thread through invoke(), which queues a function on the loop's context.
 * connect() must succeed before request(), since it sets the bus connection and the sender part of
 * the path that request() listens on. request() then turns the loop itself until the Response
 * signal or the timeout ends the wait. bus_, sender_part_ and tokens_ have no lock and rely on
 * being used on that one thread.
 */
#include "core/hotkey/wayland/portal_client.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::desktop";

std::string error_text(GError* e) { return e && e->message ? std::string(e->message) : std::string("unknown error"); }

}  // namespace

// The result is a floating reference, which the parameter tuple it is placed in takes over.
GVariant* portal_token_options(const std::string& token) {
  GVariantBuilder o;
  g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&o);
}

// Unlike portal_token_options this is the whole parameter tuple; g_variant_new takes the builder
// and ends it, so there is no g_variant_builder_end here.
GVariant* portal_session_options(const std::string& token, const std::string& session_token) {
  GVariantBuilder o;
  g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&o, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
  return g_variant_new("(a{sv})", &o);
}

std::optional<std::string> portal_session_handle(GVariant* results) {
  const char* handle = nullptr;
  // A lookup fails when the value has another type than the format, so both are tried. The text is
  // borrowed from `results` and copied on return, so it outlives the variant.
  if (g_variant_lookup(results, "session_handle", "&s", &handle) ||
      g_variant_lookup(results, "session_handle", "&o", &handle))
    return std::string(handle);
  return std::nullopt;
}

PortalClient::PortalClient(std::string thread_name) : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
  thread_ = std::thread([this, name = std::move(thread_name)] {
    set_current_thread_name(name);
    // GDBus delivers a signal to the context that was the thread's default at the subscription.
    // Without this push, request() would turn ctx_ and never see its Response.
    g_main_context_push_thread_default(ctx_);
    g_main_loop_run(loop_);
    if (bus_) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    g_main_context_pop_thread_default(ctx_);
  });
}

PortalClient::~PortalClient() {
  // Queued, not called directly: g_main_loop_run marks the loop as running when it starts, so a
  // quit made before that would be lost and join() would hang.
  invoke([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void PortalClient::invoke(std::function<void()> f) {
  // On the heap because the caller may return before the function runs; the destroy callback frees
  // it. When called on the client's own thread inside the loop, GLib runs it at once, so a nested
  // run() does not wait for itself.
  auto* call = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      ctx_, G_PRIORITY_DEFAULT,
      [](gpointer ud) -> gboolean {
        (*static_cast<std::function<void()>*>(ud))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer ud) { delete static_cast<std::function<void()>*>(ud); });
}

std::string PortalClient::token() { return "dravo" + std::to_string(++tokens_); }

Result<uint32_t, std::string> PortalClient::connect(const char* interface) {
  GError* error = nullptr;
  if (!bus_) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      std::string text = "no session bus: " + error_text(error);
      g_clear_error(&error);
      return Err(text);
    }
    sender_part_.clear();
    // A unique name such as ":1.42" becomes "1_42", the form the portal uses in request paths.
    for (char c : std::string(g_dbus_connection_get_unique_name(bus_)))
      if (c != ':') sender_part_.push_back(c == '.' ? '_' : c);
  }
  GVariant* v = g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!v) {
    log::info(kTarget, "the desktop portal lacks an interface",
              {{"interface", std::string(interface)}, {"error", error_text(error)}});
    g_clear_error(&error);
    return Err(fmt::format("the desktop has no {} portal",
                           std::string_view(interface).substr(std::string_view(interface).rfind('.') + 1)));
  }
  GVariant* inner = nullptr;
  g_variant_get(v, "(v)", &inner);
  // A version that is not a uint32 counts as 1.
  uint32_t version = inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(inner) : 1;
  if (inner) g_variant_unref(inner);
  g_variant_unref(v);
  return version;
}

Result<GVariant*, PortalRequestError> PortalClient::request(
    const char* interface, const char* method, const std::function<GVariant*(const std::string& token)>& params,
    std::chrono::milliseconds timeout) {
  const std::string tok = token();
  // The path is known before the call because the portal derives it from the sender and the token.
  // For "1_42" and the first token it ends in "/1_42/dravo1", so `params` must pass on this same
  // token as handle_token.
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part_ + "/" + tok;
  struct Answer {
    bool done = false;
    uint32_t code = 2;
    GVariant* results = nullptr;
  } answer;
  // Subscribed before the call, so a Response sent at once is not missed.
  guint sub = g_dbus_connection_signal_subscribe(
      bus_, kPortalBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* p, gpointer ud) {
        auto* a = static_cast<Answer*>(ud);
        if (a->done || !g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
        g_variant_get(p, "(u@a{sv})", &a->code, &a->results);
        a->done = true;
      },
      &answer, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalPath, interface, method, params(tok),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    // The callback writes into `answer` on this stack frame, so the subscription must end before
    // any return.
    g_dbus_connection_signal_unsubscribe(bus_, sub);
    std::string text = fmt::format("{} failed: {}", method, error_text(error));
    g_clear_error(&error);
    return Err(PortalRequestError{0, text});
  }
  g_variant_unref(reply);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!answer.done && std::chrono::steady_clock::now() < deadline) {
    // Wakes the blocking iteration after 50 ms, so the deadline is checked even when nothing
    // arrives. The iteration also dispatches other sources of ctx_, so a function queued by
    // another thread can run in the middle of a request.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, ctx_);
    g_main_context_iteration(ctx_, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_dbus_connection_signal_unsubscribe(bus_, sub);
  if (!answer.done) return Err(PortalRequestError{0, fmt::format("{} got no answer from the desktop", method)});
  if (answer.code != 0) {
    if (answer.results) g_variant_unref(answer.results);
    return Err(PortalRequestError{answer.code, fmt::format("{} was refused", method)});
  }
  return answer.results;
}

void PortalClient::close_session(const std::string& handle) {
  if (!bus_ || handle.empty()) return;
  GVariant* r = g_dbus_connection_call_sync(bus_, kPortalBusName, handle.c_str(), "org.freedesktop.portal.Session",
                                            "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace dravo::hotkey::wayland
