#include "app/shell/linux_shell.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/log.h"

// GTK, WebKit and X11 last: the X11 headers' macros (Bool, Status) clash with ours.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <gdk/gdkx.h>
#include <X11/Xutil.h>

namespace dravo::shell {

namespace {

constexpr std::string_view kTarget = "dravo_app::shell";
// Events whose last payload is the current state, given again to a page that loads late.
constexpr std::array<std::string_view, 1> kReplayedEvents = {"dictation-state"};
constexpr std::string_view kScheme = "dravo";

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

// Runs a queued closure once on the main loop.
gboolean run_closure(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

void queue_on_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(work)), nullptr);
}

cairo_region_t* rounded_region(int width, int height, int radius) {
  cairo_region_t* region = cairo_region_create();
  for (int y = 0; y < height; ++y) {
    int inset = 0;
    const int dy = y < radius ? radius - y : (y >= height - radius ? y - (height - radius - 1) : 0);
    if (dy > 0) {
      const double dx = radius - std::sqrt(double(radius) * radius - double(dy) * dy);
      inset = static_cast<int>(std::ceil(dx));
    }
    cairo_rectangle_int_t row{inset, y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &row);
  }
  return region;
}

}  // namespace

class LinuxWindow;

struct LinuxShell::Impl {
  AppContext context;
  BridgeCall dispatch;
  WindowEventHandler on_event;
  std::thread::id main_thread = std::this_thread::get_id();
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<LinuxWindow>, std::less<>> windows;
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart{false};
  bool regular_presence = false;
  // The last script of each event that tells what is happening now, keyed by event name;
  // a page that (re)loads gets them at once, so a dictation that began before the
  // overlay's page was ready is still drawn. Main thread only.
  std::map<std::string, std::string, std::less<>> replayed;
  // Windows whose page is made at their first show rather than when they are built
  // (the main window of a background start: no web view until someone opens it).
  std::set<std::string, std::less<>> deferred_pages;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // Runs `f` on the main thread and hands back what it returns.
  template <typename F>
  auto sync(F f) -> decltype(f()) {
    using T = decltype(f());
    if (on_main_thread()) return f();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> out;
    queue_on_main([&] {
      out.emplace(f());
      std::lock_guard lock(mu);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    return std::move(*out);
  }

  bool in_open_scope(std::string_view uri) const {
    return std::find(context.open_scope.begin(), context.open_scope.end(), uri) != context.open_scope.end();
  }
};

class LinuxWindow final : public ShellWindow {
 public:
  LinuxWindow(LinuxShell::Impl& shell, const WindowDefinition& def) : shell_(shell), label_(def.label) {}
  ~LinuxWindow() override {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  const std::string& label() const override { return label_; }

  ShellStatus show() override {
    return run([&] {
      if (view_ == nullptr) make_view();
      hidden_minimized_ = false;
      gtk_widget_show(GTK_WIDGET(window_));
      return ok();
    });
  }
  ShellStatus hide() override {
    return run([&] {
      remember_frame();
      gtk_widget_hide(GTK_WIDGET(window_));
      return ok();
    });
  }
  ShellStatus focus() override {
    return run([&] {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      const guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(window_, time);
      return ok();
    });
  }
  ShellStatus unminimize() override {
    return run([&] {
      hidden_minimized_ = false;
      gtk_window_deiconify(window_);
      return ok();
    });
  }
  ShellStatus maximize() override {
    return run([&] {
      gtk_window_maximize(window_);
      return ok();
    });
  }
  ShellResult<bool> is_visible() override {
    return ask<bool>([&] { return gtk_widget_get_visible(GTK_WIDGET(window_)) && !(state_ & GDK_WINDOW_STATE_ICONIFIED); });
  }
  ShellResult<bool> is_minimized() override {
    return ask<bool>([&] { return hidden_minimized_ || (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0 || iconic(); });
  }
  ShellResult<bool> is_fullscreen() override {
    return ask<bool>([&] { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
  }
  ShellResult<bool> is_maximized() override {
    return ask<bool>([&] { return gtk_window_is_maximized(window_) != FALSE; });
  }
  ShellResult<double> scale_factor() override {
    return ask<double>([&] { return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); });
  }
  ShellResult<PhysicalPosition> outer_position() override {
    return ask<PhysicalPosition>([&] {
      remember_frame();
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      return PhysicalPosition{frame_x_ * s, frame_y_ * s};
    });
  }
  ShellResult<PhysicalSize> inner_size() override {
    return ask<PhysicalSize>([&] {
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      return PhysicalSize{uint32_t(w * s), uint32_t(h * s)};
    });
  }
  ShellResult<PhysicalSize> outer_size() override {
    return ask<PhysicalSize>([&] {
      int w = 0, h = 0;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        w = r.width;
        h = r.height;
      } else {
        gtk_window_get_size(window_, &w, &h);
      }
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      return PhysicalSize{uint32_t(w * s), uint32_t(h * s)};
    });
  }
  ShellStatus set_position(PhysicalPosition p) override {
    return run([&] {
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      move(p.x / s, p.y / s);
      return ok();
    });
  }
  ShellStatus set_logical_position(double x, double y) override {
    return run([&] {
      move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
      return ok();
    });
  }
  ShellStatus set_logical_size(double w, double h) override {
    return run([&] {
      gtk_window_resize(window_, std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
      return ok();
    });
  }
  ShellResult<std::optional<Monitor>> current_monitor() override;
  ShellStatus set_always_on_top(bool on) override {
    return run([&] {
      gtk_window_set_keep_above(window_, on);
      return ok();
    });
  }
  ShellStatus set_ignore_cursor_events(bool ignore) override {
    return run([&] {
      ignores_cursor_ = ignore;
      apply_input_shape();
      return ok();
    });
  }
  std::optional<bool> native_non_activating() override {
    return shell_.sync([&]() -> std::optional<bool> {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
      Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
      XWMHints* hints = XGetWMHints(dpy, GDK_WINDOW_XID(gdk));
      if (hints == nullptr) return std::nullopt;
      const bool no_input = (hints->flags & InputHint) && !hints->input;
      XFree(hints);
      return no_input;
    });
  }

  void build(const WindowDefinition& def);
  // The web view and its page; until then the window has none (a deferred page).
  void make_view();
  WebKitWebView* view() const { return view_; }
  // Runs an event's script in the page, or, while a page made late is still loading,
  // keeps the last navigation for its load (the page would miss it).
  void deliver(std::string_view event, const std::string& script);
  GtkWindow* gtk() const { return window_; }
  bool loaded() const { return loaded_; }

 private:
  static ShellStatus ok() { return {}; }
  template <typename F>
  ShellStatus run(F f) {
    return shell_.sync([&]() -> ShellStatus { return f(); });
  }
  template <typename T, typename F>
  ShellResult<T> ask(F f) {
    return shell_.sync([&]() -> ShellResult<T> { return f(); });
  }
  void move(int x, int y) {
    gtk_window_move(window_, x, y);
    frame_x_ = x;
    frame_y_ = y;
  }
  // The frame's origin while the window is on screen; a hidden window keeps the last one.
  void remember_frame() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) gdk_window_get_root_origin(gdk, &frame_x_, &frame_y_);
  }
  // Whether the window manager holds the window iconic (WM_STATE), which it records
  // before GTK's own state catches up.
  bool iconic() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(dpy, GDK_WINDOW_XID(gdk), wm_state, 0, 2, False, wm_state, &type, &format, &count, &after,
                           &data) == Success && data) {
      iconic = count >= 1 && reinterpret_cast<long*>(data)[0] == IconicState;
      XFree(data);
    }
    return iconic;
  }
  // A window that ignores the pointer lets it all through; a see-through window that
  // takes it takes it only over the parts its page names (the overlay's "Keep
  // recording" button), never over the empty rest.
  void apply_input_shape() {
    if (ignores_cursor_ || see_through_) {
      cairo_region_t* region = cairo_region_create();
      if (!ignores_cursor_)
        for (const auto& r : hits_) cairo_region_union_rectangle(region, &r);
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
      cairo_region_destroy(region);
    } else {
      gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
    }
  }
  // Only the pill is left of a see-through window: without a compositor nothing else
  // could show, and with one, what a shrinking pill left behind is cut away with it.
  void apply_bounding_shape() {
    if (!see_through_) return;
    cairo_region_t* region = cairo_region_create();
    if (drawn_) {
      cairo_region_t* pill = rounded_region(drawn_->width, drawn_->height, drawn_radius_);
      cairo_region_translate(pill, drawn_->x, drawn_->y);
      cairo_region_union(region, pill);
      cairo_region_destroy(pill);
    }
    gtk_widget_shape_combine_region(GTK_WIDGET(window_), region);
    cairo_region_destroy(region);
  }
  void take_shape(JSCValue* message);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  // The window manager frames the window at its map: the input shape is set again then,
  // so that the frame takes it over too.
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<LinuxWindow*>(self)->apply_input_shape();
    static_cast<LinuxWindow*>(self)->apply_bounding_shape();
    return FALSE;
  }
  // An app-paintable window on an RGBA visual starts each frame fully transparent.
  static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }
  static void on_shape(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    static_cast<LinuxWindow*>(self)->take_shape(webkit_javascript_result_get_js_value(result));
  }
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  LinuxShell::Impl& shell_;
  std::string label_;
  bool title_follows_page_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  bool ignores_cursor_ = false;
  // A see-through window (the overlay) is shaped to what its page draws, and drawn on an
  // RGBA visual where the screen is composited (`shaped_` is true where it is not).
  bool see_through_ = false;
  bool shaped_ = false;
  std::optional<cairo_rectangle_int_t> drawn_;  // the pill, in window coordinates
  int drawn_radius_ = 0;
  std::vector<cairo_rectangle_int_t> hits_;  // the parts that take the pointer
  bool hidden_minimized_ = false;
  bool loaded_ = false;
  bool made_late_ = false;
  std::optional<std::string> held_navigation_;
  int frame_x_ = 0;
  int frame_y_ = 0;
};

namespace {

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  const int s = gdk_monitor_get_scale_factor(m);
  return Monitor{r.x * s, r.y * s, uint32_t(std::max(0, r.width * s)), uint32_t(std::max(0, r.height * s)), double(s)};
}

}  // namespace

ShellResult<std::optional<Monitor>> LinuxWindow::current_monitor() {
  return ask<std::optional<Monitor>>([&]() -> std::optional<Monitor> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (m == nullptr) return std::nullopt;
    return monitor_of(m);
  });
}

void LinuxWindow::build(const WindowDefinition& def) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, def.title.c_str());
  gtk_window_set_default_size(window_, def.width, def.height);
  gtk_window_set_resizable(window_, def.resizable);
  // A window that cannot be resized takes its size from its request, not its default.
  if (!def.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), def.width, def.height);
  gtk_window_set_decorated(window_, def.decorated);
  if (def.min_width && def.min_height) {
    GdkGeometry g{};
    g.min_width = *def.min_width;
    g.min_height = *def.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (def.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (def.always_on_top) gtk_window_set_keep_above(window_, TRUE);
  if (def.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_window_set_skip_pager_hint(window_, TRUE);
    gtk_window_stick(window_);
  }
  if (!def.can_take_focus) {
    gtk_window_set_accept_focus(window_, FALSE);
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  title_follows_page_ = def.label == kMainLabel;
  see_through_ = def.transparent && !def.decorated;
  if (see_through_) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (rgba != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
      g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), nullptr);
    } else {
      shaped_ = true;
    }
    log::info(kTarget, "see-through window", {{"window", def.label}, {"shaped", shaped_}});
  }


  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  gtk_widget_realize(GTK_WIDGET(window_));
  if (!def.can_take_focus) {
    // The input hint goes on the window now, not only at the first map, so that the
    // overlay's native tag can be read during start-up.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      XWMHints* hints = XGetWMHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk));
      XWMHints fresh{};
      XWMHints* h = hints ? hints : &fresh;
      h->flags |= InputHint;
      h->input = False;
      XSetWMHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), h);
      if (hints) XFree(hints);
    }
  }
  if (see_through_) {
    apply_bounding_shape();  // nothing drawn yet: nothing shows
  } else if (!def.decorated && !see_through_) {
    // Rounded corners without a compositor: the window's own shape.
    cairo_region_t* shape = rounded_region(def.width, def.height, 18);
    gtk_widget_shape_combine_region(GTK_WIDGET(window_), shape);
    cairo_region_destroy(shape);
  }
  if (shell_.deferred_pages.count(label_)) return;
  make_view();
}

void LinuxWindow::make_view() {
  made_late_ = shell_.deferred_pages.count(label_) > 0;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string label_json = json::to_string(label_);
  // A shaped window has no alpha: its page draws without translucency.
  const std::string start = fmt::format("window.__DRAVO_WINDOW__ = {};{}", label_json,
                                        shaped_ ? " window.__DRAVO_OPAQUE__ = true;" : "");
  WebKitUserScript* script =
      webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::dravo", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "dravo", nullptr);
  if (see_through_) {
    // The page tells a see-through window what it draws and which parts take the pointer.
    g_signal_connect(content, "script-message-received::dravoShape", G_CALLBACK(on_shape), this);
    webkit_user_content_manager_register_script_message_handler(content, "dravoShape");
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Accelerated compositing leaves a framed window blank on displays without a GPU
  // (Xvfb); the interface is light enough for software painting everywhere.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("DRAVO_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (see_through_) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, shell_.context.start_page.c_str());
}

void LinuxWindow::deliver(std::string_view event, const std::string& script) {
  if (view_ == nullptr) return;
  if (made_late_ && !loaded_) {
    if (event == "app-navigate") held_navigation_ = script;
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// [x, y, width, height(, radius)] from the page, in window pixels, kept inside the window.
std::optional<cairo_rectangle_int_t> page_rect(JSCValue* list, int width, int height, int* radius = nullptr) {
  if (list == nullptr || !jsc_value_is_array(list)) return std::nullopt;
  double v[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(list, i);
    if (jsc_value_is_number(item)) v[i] = jsc_value_to_double(item);
    else if (i < 4) {
      g_object_unref(item);
      return std::nullopt;
    }
    g_object_unref(item);
  }
  for (double x : v)
    if (!std::isfinite(x)) return std::nullopt;
  const int x0 = std::clamp(static_cast<int>(std::floor(v[0])), 0, width);
  const int y0 = std::clamp(static_cast<int>(std::floor(v[1])), 0, height);
  const int x1 = std::clamp(static_cast<int>(std::ceil(v[0] + v[2])), 0, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil(v[1] + v[3])), 0, height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  if (radius) *radius = std::clamp(static_cast<int>(std::lround(v[4])), 0, std::min(x1 - x0, y1 - y0) / 2);
  return cairo_rectangle_int_t{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// {drawn: [x, y, w, h, radius] | null, hits: [[x, y, w, h], …]}
void LinuxWindow::take_shape(JSCValue* message) {
  if (message == nullptr || !jsc_value_is_object(message)) return;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  JSCValue* drawn = jsc_value_object_get_property(message, "drawn");
  drawn_ = page_rect(drawn, width, height, &drawn_radius_);
  g_object_unref(drawn);
  hits_.clear();
  JSCValue* hits = jsc_value_object_get_property(message, "hits");
  if (jsc_value_is_array(hits)) {
    for (int i = 0; i < 8; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(hits, i);
      const bool end = jsc_value_is_undefined(item);
      if (!end)
        if (auto r = page_rect(item, width, height)) hits_.push_back(*r);
      g_object_unref(item);
      if (end) break;
    }
  }
  g_object_unref(hits);
  apply_bounding_shape();
  apply_input_shape();
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

gboolean LinuxWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  self->remember_frame();
  if (self->shell_.on_event) self->shell_.on_event(self->label_, WindowEvent::CloseRequested);
  // A window closed while minimised stays minimised until it is shown again.
  self->hidden_minimized_ = (self->state_ & GDK_WINDOW_STATE_ICONIFIED) != 0 || self->iconic();
  gtk_widget_hide(GTK_WIDGET(self->window_));
  return TRUE;  // closing only hides
}

gboolean LinuxWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  static_cast<LinuxWindow*>(p)->state_ = e->new_window_state;
  return FALSE;
}

gboolean LinuxWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  static_cast<LinuxWindow*>(p)->remember_frame();
  return FALSE;
}

gboolean LinuxWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  if (self->shell_.on_event) self->shell_.on_event(self->label_, WindowEvent::Focused);
  return FALSE;
}

void LinuxWindow::on_title(WebKitWebView* view, GParamSpec*, gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  const char* title = webkit_web_view_get_title(view);
  if (self->title_follows_page_ && title != nullptr && title[0] != '\0') gtk_window_set_title(self->window_, title);
}

void LinuxWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  if (event == WEBKIT_LOAD_STARTED) self->loaded_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->loaded_ = true;
  log::info(kTarget, "page loaded", {{"window", self->label_}});
  for (const auto& [name, script] : self->shell_.replayed)
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (self->held_navigation_) {
    webkit_web_view_evaluate_javascript(self->view_, self->held_navigation_->c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    self->held_navigation_.reset();
  }
}

gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                       gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.rfind("dravo://", 0) == 0) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  // Everything else stays out of the web view; only the main window's scoped links
  // reach the desktop's handler.
  webkit_policy_decision_ignore(d);
  if (self->label_ == kMainLabel && self->shell_.in_open_scope(target)) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
      log::warn(kTarget, "could not open the link", {{"err", error ? error->message : "unknown"}});
      if (error) g_error_free(error);
    }
  } else {
    log::debug(kTarget, "refused a navigation", {{"window", self->label_}});
  }
  return TRUE;
}

gboolean LinuxWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  std::string command;
  std::string args = "{}";
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      gchar* text = jsc_value_to_string(cmd);
      command = text;
      g_free(text);
    }
    g_object_unref(cmd);
    JSCValue* a = jsc_value_object_get_property(message, "args");
    if (!jsc_value_is_undefined(a) && !jsc_value_is_null(a)) {
      gchar* text = jsc_value_to_json(a, 0);
      if (text != nullptr) args = text;
      g_free(text);
    }
    g_object_unref(a);
  }
  if (command.empty()) {
    webkit_script_message_reply_return_error_message(reply, "a command call needs {cmd, args}");
    return TRUE;
  }
  const char* page = webkit_web_view_get_uri(self->view_);
  if (page == nullptr || std::string_view(page).rfind("dravo://", 0) != 0) {
    webkit_script_message_reply_return_error_message(reply, acl_refusal(command).c_str());
    return TRUE;
  }
  if (!self->shell_.dispatch) {
    webkit_script_message_reply_return_error_message(reply, fmt::format("Command {} not found", command).c_str());
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // The answer may come from any thread; the page gets it on the main thread.
  auto answer = [reply, context](bool ok, std::string json_text) {
    queue_on_main([reply, context, ok, text = std::move(json_text)] {
      if (ok) {
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        if (value == nullptr) value = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        auto parsed = json::parse(text);
        const std::string* sentence = parsed ? parsed->as_string() : nullptr;
        webkit_script_message_reply_return_error_message(reply, sentence ? sentence->c_str() : text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  self->shell_.dispatch(command, args, self->label_, std::move(answer));
  return TRUE;
}

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<LinuxShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<EmbeddedAsset> asset = find_asset(path ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file in the interface");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", impl->context.content_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool LinuxShell::init_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

void LinuxShell::post(std::function<void()> work) { queue_on_main(std::move(work)); }

bool LinuxShell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Block until something arrives, or until the limit at the latest.
    bool fired = false;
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
  webkit_web_context_register_uri_scheme(impl->web_context, std::string(kScheme).c_str(), serve_asset, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  auto shell = std::unique_ptr<LinuxShell>(new LinuxShell(std::move(impl)));
  // SIGINT and SIGTERM end the loop through the exit order. Threads started earlier keep
  // them blocked; the main loop takes them from here on.
  for (int sig : {SIGINT, SIGTERM}) {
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
  pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
  return shell;
}

LinuxShell::~LinuxShell() {
  impl_->windows.clear();
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

ShellStatus LinuxShell::build_window(std::string_view label) {
  return impl_->sync([&]() -> ShellStatus {
    const WindowDefinition* def = impl_->context.window(label);
    if (def == nullptr)
      return Err(fmt::format("no window with label `{}` is declared in {}", label, kShellConfigName));
    if (impl_->windows.count(label)) return {};
    auto w = std::make_unique<LinuxWindow>(*impl_, *def);
    w->build(*def);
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

void LinuxShell::call_script(std::string_view label, std::string body, std::function<void(bool, std::string)> done) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return done(false, missing_window_text(label));
  if (it->second->view() == nullptr) return done(false, fmt::format("the {} window has not been opened yet", label));
  auto* cb = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      it->second->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> cb(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error ? error->message : "script failed";
          if (error) g_error_free(error);
          return (*cb)(false, text);
        }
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
      if (point.x >= r.x * s && point.x < (r.x + r.width) * s && point.y >= r.y * s && point.y < (r.y + r.height) * s)
        return std::optional<Monitor>(monitor_of(m));
    }
    return std::optional<Monitor>{};
  });
}

ShellStatus LinuxShell::emit(std::string_view event, std::string payload_json) {
  const std::string script = fmt::format(
      "if (typeof window.__dravo_event === 'function') window.__dravo_event({}, {});",
      json::to_string(std::string(event)), payload_json.empty() ? "null" : payload_json);
  const bool replay = std::find(kReplayedEvents.begin(), kReplayedEvents.end(), event) != kReplayedEvents.end();
  // Queued even on the main thread, so that events keep their order.
  queue_on_main([impl = impl_.get(), script, replay, name = std::string(event)] {
    if (replay) impl->replayed[name] = script;
    for (auto& [label, w] : impl->windows) w->deliver(name, script);
  });
  return {};
}

void LinuxShell::run_on_main(std::function<void()> work) {
  impl_->sync([&] {
    work();
    return true;
  });
}

void LinuxShell::post_to_main(std::function<void()> work) { queue_on_main(std::move(work)); }

void LinuxShell::request_exit(int code) {
  impl_->exit_code = code;
  queue_on_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void LinuxShell::request_restart() {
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
  if (g_settings_schema_has_key(schema, "high-contrast")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    on = g_settings_get_boolean(settings, "high-contrast");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return on;
}

}  // namespace dravo::shell
