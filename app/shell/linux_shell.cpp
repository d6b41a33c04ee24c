/*
 * Owns the GTK main loop and the set of windows, and is the place where calls from other threads
 * are brought onto that loop. Work travels two ways: sync hands back the closure's result, while
 * queue_on_main leaves a heap-allocated closure for a later turn of the loop. create wires the
 * scheme handler, the signal sources and the later windows to one heap-allocated Impl, so its
 * address has to stay fixed for the shell's life. The order is init_display, create, build_window,
 * run; request_exit then makes run return the stored code.
 */
#include "app/shell/linux_shell.h"

#include "app/shell/linux_window.h"

namespace dravo::shell {

namespace {

constexpr std::string_view kTarget = "dravo_app::shell";
// Events whose last payload is the current state, given again to a page that loads late.
constexpr std::array<std::string_view, 1> kReplayedEvents = {"dictation-state"};
constexpr std::string_view kScheme = "dravo";

// Runs a queued closure once on the main loop.
gboolean run_closure(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  // The closure was allocated in queue_on_main with no destroy notify, so this is where it is
  // freed.
  delete work;
  return G_SOURCE_REMOVE;
}

}  // namespace

// GLib lets any thread add a source to the default context. Sources of equal priority are
// dispatched in the order they were added, which emit relies on. The default priority also puts
// the work ahead of GTK's redraws, which ordinary idle priority would not.
void queue_on_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(work)), nullptr);
}

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<LinuxShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is looked up as the empty string, so it takes the same route as any other key.
  std::optional<EmbeddedAsset> asset = find_asset(path ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file in the interface");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the data, so the response does not depend on how long the asset's own bytes
  // live.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", impl->context.content_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  // The response takes over the headers here, which is why they are not released with the other
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The allowed backends have to be set before gtk_init_check, because that call opens the display.
bool LinuxShell::init_display(bool x11_only) {
  // A backend the user names in GDK_BACKEND stays theirs.
  if (x11_only && g_getenv("GDK_BACKEND") == nullptr) gdk_set_allowed_backends("x11");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

void LinuxShell::post(std::function<void()> work) { queue_on_main(std::move(work)); }

// done is asked before the clock is read, so a condition that already holds gives true even with a
// zero limit. The remaining time is cut to whole milliseconds: with 0.6 ms left the count is 0 and
// the wait ends with false.
bool LinuxShell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Block until something arrives, or until the limit at the latest.
    bool fired = false;
    // The timer writes to a local of this iteration, so it must be gone before the iteration ends.
    // Once fired it has removed itself, and removing it again would make GLib complain about an
    // unknown source; hence the check below.
    const guint wake = g_timeout_add(
        guint(left.count()),
        [](gpointer f) -> gboolean {
          *static_cast<bool*>(f) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(wake);
  }
  return true;
}

LinuxShell::LinuxShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<LinuxShell> LinuxShell::create(AppContext context, BridgeCall dispatch) {
  auto impl = std::make_unique<Impl>();
  impl->context = std::move(context);
  impl->dispatch = std::move(dispatch);
  // Dialogs and the desktop name the application by this, not by the program's file name.
  g_set_application_name(impl->context.product_name.c_str());
  impl->web_context = webkit_web_context_new();
  // The handler keeps the raw Impl pointer. It stays valid when the unique_ptr moves into the
  // shell below, since only the owner changes and not the address.
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(kScheme).c_str(), serve_asset, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  // Without this WebKit would treat the interface as an insecure origin, with the limits that puts
  // on its pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  // The constructor is private, so make_unique cannot reach it.
  auto shell = std::unique_ptr<LinuxShell>(new LinuxShell(std::move(impl)));
  // SIGINT and SIGTERM end the loop through the exit order. Threads started earlier keep
  // them blocked; the main loop takes them from here on.
  for (int sig : {SIGINT, SIGTERM}) {
    // GLib runs this callback from the main loop and not inside the signal handler, so logging and
    // allocating are allowed here.
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          log::info(kTarget, "quitting on a signal");
          static_cast<LinuxShell*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        shell.get());
  }
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  // Unblocking comes after the sources are in place: a signal that was pending until now then
  // reaches them instead of ending the process by its default action.
  pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
  return shell;
}

LinuxShell::~LinuxShell() {
  // The windows hold a reference to the Impl, so they go while it and the web context still exist.
  impl_->windows.clear();
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

ShellStatus LinuxShell::build_window(std::string_view label) {
  return impl_->sync([&]() -> ShellStatus {
    const WindowDefinition* def = impl_->context.window(label);
    if (def == nullptr) return Err(fmt::format("no window with label `{}` is declared in {}", label, kShellConfigName));
    // Building a label twice succeeds and keeps the first window.
    if (impl_->windows.count(label)) return {};
    auto w = std::make_unique<LinuxWindow>(*impl_, *def);
    w->build(*def);
    // The window enters the map only once built, so until then lookups by this label find nothing.
    impl_->windows.emplace(std::string(label), std::move(w));
    return {};
  });
}

void LinuxShell::set_window_event_handler(WindowEventHandler handler) { impl_->on_event = std::move(handler); }

int LinuxShell::run() {
  gtk_main();
  return impl_->exit_code.load();
}

bool LinuxShell::restart_requested() const { return impl_->restart.load(); }

ShellWindow* LinuxShell::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

// done runs before this returns when the window or its view is absent, and otherwise later from
// the main loop.
void LinuxShell::call_script(std::string_view label, std::string body, std::function<void(bool, std::string)> done) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return done(false, missing_window_text(label));
  if (it->second->view() == nullptr) return done(false, fmt::format("the {} window has not been opened yet", label));
  // The C callback carries a single pointer, so done moves to the heap; the callback's unique_ptr
  // frees it on both the error and the success path.
  auto* cb = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      it->second->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> cb(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error ? error->message : "script failed";
          if (error) g_error_free(error);
          return (*cb)(false, text);
        }
        // Undefined has no JSON form, so a body that returns nothing yields "null" with ok true.
        gchar* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string out = json_text ? json_text : "null";
        g_free(json_text);
        g_object_unref(value);
        (*cb)(true, out);
      },
      cb);
}

void LinuxShell::defer_page(std::string_view label) {
  impl_->sync([&] {
    impl_->deferred_pages.emplace(label);
    return true;
  });
}

bool LinuxShell::page_loaded(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it != impl_->windows.end() && it->second->loaded();
}

void* LinuxShell::native_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second->gtk();
}

unsigned long LinuxShell::x11_window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return 0;
  // The GdkWindow exists only once the widget is realised, and it is an X11 one only on that
  // backend; otherwise the answer is 0.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(it->second->gtk()));
  return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

ShellResult<std::vector<Monitor>> LinuxShell::monitors() {
  return impl_->sync([]() -> ShellResult<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return Err(std::string("no display"));
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return out;
  });
}

ShellResult<std::optional<Monitor>> LinuxShell::primary_monitor() {
  return impl_->sync([]() -> ShellResult<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return Err(std::string("no display"));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Having no primary monitor is a valid empty answer, unlike having no display, which is an
    // error.
    if (m == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>(monitor_of(m));
  });
}

ShellResult<PhysicalPoint> LinuxShell::cursor_position() {
  return impl_->sync([]() -> ShellResult<PhysicalPoint> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Err(std::string("no pointer"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    // GDK reports logical pixels, so the scale of the monitor under the pointer turns them
    // physical: (800, 450) at scale 2 becomes (1600, 900). A point on no monitor keeps scale 1.
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return PhysicalPoint{double(x * s), double(y * s)};
  });
}

ShellResult<std::optional<Monitor>> LinuxShell::monitor_from_point(PhysicalPoint point) {
  return impl_->sync([point]() -> ShellResult<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return Err(std::string("no display"));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int s = gdk_monitor_get_scale_factor(m);
      // The right and bottom edges are exclusive: for a monitor at x 0, 1280 wide at scale 2, x
      // 2559 is inside and 2560 belongs to a neighbour. The test uses the full geometry while
      // monitor_of returns the work area, so a point over a panel can lie outside the rectangle
      // returned.
      if (point.x >= r.x * s && point.x < (r.x + r.width) * s && point.y >= r.y * s && point.y < (r.y + r.height) * s)
        return std::optional<Monitor>(monitor_of(m));
    }
    return std::optional<Monitor>{};
  });
}

ShellStatus LinuxShell::emit(std::string_view event, std::string payload_json) {
  // The payload goes into the script as it stands, so it must be valid JSON; an empty one is sent
  // as null. The name is quoted by the JSON writer.
  const std::string script =
      fmt::format("if (typeof window.__dravo_event === 'function') window.__dravo_event({}, {});",
                  json::to_string(std::string(event)), payload_json.empty() ? "null" : payload_json);
  const bool replay = std::find(kReplayedEvents.begin(), kReplayedEvents.end(), event) != kReplayedEvents.end();
  // Queued even on the main thread, so that events keep their order.
  queue_on_main([impl = impl_.get(), script, replay, name = std::string(event)] {
    // Only the latest script per event is kept, and it is stored even when no window exists yet;
    // on_load_changed runs it when a page finishes loading.
    if (replay) impl->replayed[name] = script;
    for (auto& [label, w] : impl->windows) w->deliver(name, script);
  });
  // Success means the event was queued, not that a page received it.
  return {};
}

void LinuxShell::run_on_main(std::function<void()> work) {
  // work is captured by reference, which holds only because sync finishes the closure before it
  // returns.
  impl_->sync([&] {
    work();
    return true;
  });
}

void LinuxShell::post_to_main(std::function<void()> work) { queue_on_main(std::move(work)); }

void LinuxShell::request_exit(int code) {
  // The code is stored before the quit is queued, so run finds it when gtk_main returns.
  impl_->exit_code = code;
  queue_on_main([] {
    // gtk_main_quit is valid only inside gtk_main. When pump_until drives the loop the level is 0
    // and nothing is quit.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void LinuxShell::request_restart() {
  // Set before the exit is asked for, so the flag is already there once run returns.
  impl_->restart = true;
  request_exit(0);
}

ShellStatus LinuxShell::set_regular_presence(bool regular) {
  // There is no Dock: the presence is only recorded.
  impl_->regular_presence = regular;
  log::debug(kTarget, "presence recorded", {{"regular", regular}});
  return {};
}

bool LinuxShell::reduce_transparency_preferred() {
  // A missing schema would abort inside GSettings: look it up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.interface", TRUE);
  if (schema == nullptr) return false;
  bool on = false;
  // Reading a key the schema lacks also aborts, so the key is checked as well; without it the
  // answer is false.
  if (g_settings_schema_has_key(schema, "high-contrast")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    on = g_settings_get_boolean(settings, "high-contrast");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return on;
}

}  // namespace dravo::shell
