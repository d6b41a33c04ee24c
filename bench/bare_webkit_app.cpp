// The bare GTK and WebKit program the start-up benchmarks measure dravo-app against: the
// least a program of dravo-app's shape does to reach the same state. Two windows of the
// same sizes as dravo-app's (a 1180 x 760 main window and a hidden 400 x 140 overlay), the
// overlay's web view loading a page at once; without --background the main window gets
// its web view with a page too and is shown, as dravo-app shows its main window. It
// writes "bare started" to standard error once set up, as dravo-app writes its start-up
// line, and runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char* kPage = "<!doctype html><html><head><title>bare</title></head><body><p>bare</p></body></html>";

GtkWidget* window_with_view(int width, int height, bool decorated) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), decorated);
  GtkWidget* view = webkit_web_view_new();
  // Software painting, as dravo-app's views (no GL stack loaded on displays without a GPU).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_realize(window);
  return window;
}

bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool background = argc > 1 && std::strcmp(argv[1], "--background") == 0;
  // Without a GPU, GL off in this process as dravo-app does it (app/process_gl.h): the
  // software rasteriser would map some 40 MB that neither program draws with.
  if (!has_render_node()) {
    setenv("GDK_GL", "disable", 0);
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", 0);
  }
  gtk_init(&argc, &argv);
  (void)window_with_view(400, 140, false);
  if (background) {
    GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(main_window), 1180, 760);
    gtk_widget_realize(main_window);
  } else {
    gtk_widget_show(window_with_view(1180, 760, true));
  }
  std::fputs("bare started\n", stderr);
  gtk_main();
  return 0;
}
