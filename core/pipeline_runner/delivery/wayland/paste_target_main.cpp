// A native Wayland window for the paste tests: one text view holding the keyboard
// focus; after every change its whole text is written to the file named by the first
// argument (through a temporary file, so a reader never sees half of it).
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string out_path;

void on_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string tmp = out_path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fputs(text, f);
    std::fclose(f);
    std::rename(tmp.c_str(), out_path.c_str());
  }
  g_free(text);
}

// What reached the window, stamped on the wall clock, on standard error: a test that
// fails shows the order of the keys, the focus and the clipboard's offers as the window saw them.
void note(const char* what, unsigned value = 0) {
  const gint64 us = g_get_real_time();
  std::fprintf(stderr, "%lld.%06lld %s %u\n", static_cast<long long>(us / 1000000),
               static_cast<long long>(us % 1000000), what, value);
  std::fflush(stderr);
}
gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
  note(e->type == GDK_KEY_PRESS ? "key-press" : "key-release", e->keyval);
  return FALSE;
}
gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer) {
  note(e->in ? "focus-in" : "focus-out");
  return FALSE;
}
void on_owner_change(GtkClipboard*, GdkEvent*, gpointer) { note("clipboard-offer"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  out_path = argv[1];
  g_set_prgname("dravo-paste-target");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(on_owner_change), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  // Ready: the window is mapped and the view has the focus.
  std::fprintf(stdout, "ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
