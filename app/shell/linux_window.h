// The shell's insides shared by linux_shell.cpp (the shell: its loop, its web context and
// the dravo:// scheme, events, monitors) and linux_window.cpp (each window and its page
// bridge): GTK, WebKit and X11 types, so nothing outside app/shell includes it.
// Main thread only, unless a member says otherwise.
#pragma once

#include "app/shell/context.h"
#include "app/shell/shell.h"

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

// Queues `work` for the main loop, from any thread.
void queue_on_main(std::function<void()> work);
// A monitor's work area in physical pixels, with its scale factor.
Monitor monitor_of(GdkMonitor* m);
// The region of a width x height rectangle with corners rounded by `radius`.
cairo_region_t* rounded_region(int width, int height, int radius);

class LinuxWindow;

struct ShellCore {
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
  LinuxWindow(ShellCore& shell, const WindowDefinition& def) : shell_(shell), label_(def.label) {}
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
    return ask<bool>(
        [&] { return gtk_widget_get_visible(GTK_WIDGET(window_)) && !(state_ & GDK_WINDOW_STATE_ICONIFIED); });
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
      canvas_size(w, h);
      const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
      return PhysicalSize{uint32_t(w * s), uint32_t(h * s)};
    });
  }
  ShellResult<PhysicalSize> outer_size() override {
    return ask<PhysicalSize>([&] {
      int w = 0, h = 0;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      if (fits_pill_) {
        canvas_size(w, h);
      } else if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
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
    if (layer_surface_) place_layer(x, y);
    else gtk_window_move(window_, x + cut_.x, y + cut_.y);
    frame_x_ = x;
    frame_y_ = y;
  }
  // The frame's origin while the window is on screen; a hidden window keeps the last one.
  // A window cut to its pill is only ever placed by `move`, which keeps its canvas's origin.
  void remember_frame() {
    if (fits_pill_) return;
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
                           &data) == Success &&
        data) {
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
      cairo_region_translate(region, -cut_.x, -cut_.y);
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
      cairo_region_translate(pill, drawn_->x - cut_.x, drawn_->y - cut_.y);
      cairo_region_union(region, pill);
      cairo_region_destroy(pill);
    }
    gtk_widget_shape_combine_region(GTK_WIDGET(window_), region);
    cairo_region_destroy(region);
  }
  void take_shape(JSCValue* message);
  // The size of the page's canvas: the window's own, or for a window cut to its pill the
  // size it was defined with.
  void canvas_size(int& w, int& h) const {
    if (fits_pill_) {
      w = canvas_w_;
      h = canvas_h_;
    } else {
      gtk_window_get_size(window_, &w, &h);
    }
  }
  void fit_to_pill();
  void renew_backing();
  static void on_holder_allocate(GtkWidget*, GdkRectangle* area, gpointer self);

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

  ShellCore& shell_;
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
  // A layer surface of the compositor (the overlay on wlroots compositors): placed by
  // its margins from the output's top-left corner, never given the keyboard focus.
  bool layer_surface_ = false;
  void place_layer(int x, int y);
  std::optional<cairo_rectangle_int_t> drawn_;  // the pill, in window coordinates
  int drawn_radius_ = 0;
  // An X11 see-through window is cut to the pill it shows, so that a compositor that
  // draws shadows draws one around the pill, not around the whole canvas: the page keeps
  // laying out on the canvas (the size the window was defined with) and the window is
  // the part `cut_` of it, at the canvas's origin (`frame_x_`, `frame_y_`) plus its offset.
  bool fits_pill_ = false;
  int canvas_w_ = 0;
  int canvas_h_ = 0;
  cairo_rectangle_int_t cut_{0, 0, 0, 0};
  // A see-through window's web view sits in `holder_`, `view_drop_` pixels below the
  // window's top and as much shorter (0 or 1: renew_backing).
  GtkWidget* holder_ = nullptr;
  int view_drop_ = 0;
  std::vector<cairo_rectangle_int_t> hits_;  // the parts that take the pointer
  bool hidden_minimized_ = false;
  bool loaded_ = false;
  bool made_late_ = false;
  std::optional<std::string> held_navigation_;
  int frame_x_ = 0;
  int frame_y_ = 0;
};

}  // namespace dravo::shell
