#include "app/shell/linux_window.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <X11/Xatom.h>

namespace dravo::shell {

namespace {

constexpr std::string_view kTarget = "dravo_app::shell";
// The most events a page holds before its own sink takes them (the newest are kept).
constexpr int kEarlyEvents = 512;

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

}  // namespace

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

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  const int s = gdk_monitor_get_scale_factor(m);
  return Monitor{r.x * s, r.y * s, uint32_t(std::max(0, r.width * s)), uint32_t(std::max(0, r.height * s)), double(s)};
}

ShellResult<std::optional<Monitor>> LinuxWindow::current_monitor() {
  return ask<std::optional<Monitor>>([&]() -> std::optional<Monitor> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (m == nullptr) return std::nullopt;
    return monitor_of(m);
  });
}

// The point is in the desktop's coordinates; a layer surface sits on one output, so it
// goes on the output holding the point, at the point's offset from that output's corner.
void LinuxWindow::place_layer(int x, int y) {
  GdkRectangle area{};
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window_)), x, y)) {
    gdk_monitor_get_geometry(monitor, &area);
    gtk_layer_set_monitor(window_, monitor);
  }
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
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
    // A wlroots compositor focuses (and tiles) every toplevel as it maps, whatever the
    // window asks for, so the overlay would take the keyboard from the window dictated
    // into: there it is a layer surface without keyboard interactivity.
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported()) {
      gtk_layer_init_for_window(window_);
      gtk_layer_set_namespace(window_, "dravo-overlay");
      gtk_layer_set_layer(window_, GTK_LAYER_SHELL_LAYER_OVERLAY);
      gtk_layer_set_keyboard_mode(window_, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
      gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
      gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      layer_surface_ = true;
    }
  }
  title_follows_page_ = def.label == kMainLabel;
  see_through_ = def.transparent && !def.decorated;
  fits_pill_ = see_through_ && !layer_surface_ && GDK_IS_X11_DISPLAY(gdk_display_get_default());
  canvas_w_ = def.width;
  canvas_h_ = def.height;
  cut_ = {0, 0, def.width, def.height};
  if (fits_pill_) {
    // Nothing drawn yet: a pixel at the canvas's bottom, never the whole canvas.
    cut_ = {def.width / 2, def.height - 1, 1, 1};
    gtk_widget_set_size_request(GTK_WIDGET(window_), 1, 1);
    gtk_window_set_default_size(window_, 1, 1);
  }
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
    // Compositors that draw shadows would draw one around the whole window, far beyond
    // the pill it shows: the window asks for none (the property compton and picom read).
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
      const long none = 0;
      XChangeProperty(dpy, GDK_WINDOW_XID(gdk), XInternAtom(dpy, "_COMPTON_SHADOW", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&none), 1);
    }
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
  // A see-through page draws without translucency: a shaped window has no alpha, and
  // with one the web view would lay each repaint of a translucent part over the last
  // (see renew_backing), darkening the parts that change, such as the clock.
  // Events that arrive before the page's own sink is in place wait in a queue the page
  // takes over (ui/src/bridge.ts): WebKit reports the load finished, when the current state
  // is replayed, before the page's module script has run. Bounded, for a page that never runs.
  const std::string start = fmt::format(
      "window.__DRAVO_WINDOW__ = {};{} window.__dravo_early = []; window.__dravo_event = (name, payload) => {{ "
      "const q = window.__dravo_early; if (q) {{ q.push([name, payload]); if (q.length > {}) q.shift(); }} }};",
      label_json, see_through_ ? " window.__DRAVO_OPAQUE__ = true;" : "", kEarlyEvents);
  WebKitUserScript* script = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context, "user-content-manager", content, nullptr));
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
  if (see_through_) {
    // A see-through page sits in a holder that can give it a fresh backing (see renew_backing).
    // A window cut to its pill is smaller than its view: a layout asks no size of its own.
    holder_ = fits_pill_ ? gtk_layout_new(nullptr, nullptr) : gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), holder_);
    gtk_widget_show(holder_);
    if (fits_pill_) gtk_layout_put(GTK_LAYOUT(holder_), GTK_WIDGET(view_), 0, 0);
    else gtk_fixed_put(GTK_FIXED(holder_), GTK_WIDGET(view_), 0, 0);
    g_signal_connect_after(holder_, "size-allocate", G_CALLBACK(on_holder_allocate), this);
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, shell_.context.start_page.c_str());
}

void LinuxWindow::deliver(std::string_view event, const std::string& script) {
  if (view_ == nullptr) return;
  // A navigation for a late page waits for its load; any other event is handed over at
  // once (before the page's script runs it waits in the page's early queue, and the
  // replayed ones come again at the load), so that no page state can hold events back for good.
  if (made_late_ && !loaded_ && event == "app-navigate") {
    held_navigation_ = script;
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// [x, y, width, height(, radius)] from the page, moved by `dy` into window pixels and kept
// inside the window.
std::optional<cairo_rectangle_int_t> page_rect(JSCValue* list, int width, int height, int dy, int* radius = nullptr) {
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
  v[1] += dy;
  const int x0 = std::clamp(static_cast<int>(std::floor(v[0])), 0, width);
  const int y0 = std::clamp(static_cast<int>(std::floor(v[1])), 0, height);
  const int x1 = std::clamp(static_cast<int>(std::ceil(v[0] + v[2])), 0, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil(v[1] + v[3])), 0, height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  if (radius) *radius = std::clamp(static_cast<int>(std::lround(v[4])), 0, std::min(x1 - x0, y1 - y0) / 2);
  return cairo_rectangle_int_t{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// {drawn: [x, y, w, h, radius] | null, hits: [[x, y, w, h], …], viewHeight}: page pixels
// of a page `viewHeight` tall, whose bottom edge is the window's.
void LinuxWindow::take_shape(JSCValue* message) {
  if (message == nullptr || !jsc_value_is_object(message)) return;
  int width = 0, height = 0;
  canvas_size(width, height);
  // A report measured before the view last moved says so by its height.
  int drop = view_drop_;
  JSCValue* view_height = jsc_value_object_get_property(message, "viewHeight");
  if (jsc_value_is_number(view_height)) {
    const double h = jsc_value_to_double(view_height);
    if (std::isfinite(h) && h > 0 && h <= height) drop = height - static_cast<int>(std::lround(h));
  }
  g_object_unref(view_height);
  JSCValue* drawn = jsc_value_object_get_property(message, "drawn");
  const auto was = drawn_;
  const int was_radius = drawn_radius_;
  drawn_radius_ = 0;
  drawn_ = page_rect(drawn, width, height, drop, &drawn_radius_);
  g_object_unref(drawn);
  const auto same = [](const std::optional<cairo_rectangle_int_t>& a, const std::optional<cairo_rectangle_int_t>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
  };
  const bool changed = !same(was, drawn_) || was_radius != drawn_radius_;
  hits_.clear();
  JSCValue* hits = jsc_value_object_get_property(message, "hits");
  if (jsc_value_is_array(hits)) {
    for (int i = 0; i < 8; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(hits, i);
      const bool end = jsc_value_is_undefined(item);
      if (!end)
        if (auto r = page_rect(item, width, height, drop)) hits_.push_back(*r);
      g_object_unref(item);
      if (end) break;
    }
  }
  g_object_unref(hits);
  fit_to_pill();
  apply_bounding_shape();
  apply_input_shape();
  if (changed) renew_backing();
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

// The web view keeps what its page drew wherever the page has since turned transparent
// (without accelerated compositing it lays each update over the last one), so a pill
// that shrinks or goes would leave its old pixels in the new pill's corners and under
// its glass. A web view of another size starts from a clear backing, so each change of
// the pill moves the view between two placements: the whole window, and the window less
// its top row. The page lays the pill out from the bottom edge, so the pill stays where
// it was; its reports are moved down by the drop they were measured in.
void LinuxWindow::renew_backing() {
  if (holder_ == nullptr) return;
  view_drop_ = 1 - view_drop_;
  gtk_widget_queue_allocate(holder_);
}

// The window takes the pill's place and size on the canvas; nothing drawn keeps the last
// cut (the empty shape shows nothing).
void LinuxWindow::fit_to_pill() {
  if (!fits_pill_ || !drawn_) return;
  const cairo_rectangle_int_t& d = *drawn_;
  if (d.x == cut_.x && d.y == cut_.y && d.width == cut_.width && d.height == cut_.height) return;
  cut_ = d;
  gtk_widget_set_size_request(GTK_WIDGET(window_), d.width, d.height);
  gtk_window_resize(window_, d.width, d.height);
  gtk_window_move(window_, frame_x_ + d.x, frame_y_ + d.y);
  if (holder_) gtk_widget_queue_allocate(holder_);
}

// The holder gives the view its placement itself, so the view's size never feeds back
// into the window's; a window cut to its pill shows the view's part under the cut.
void LinuxWindow::on_holder_allocate(GtkWidget*, GdkRectangle* area, gpointer p) {
  auto* self = static_cast<LinuxWindow*>(p);
  int w = area->width, h = area->height;
  if (self->fits_pill_) self->canvas_size(w, h);
  GtkAllocation view{area->x - self->cut_.x, area->y - self->cut_.y + self->view_drop_, w,
                     std::max(1, h - self->view_drop_)};
  gtk_widget_size_allocate(GTK_WIDGET(self->view_), &view);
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

}  // namespace dravo::shell
