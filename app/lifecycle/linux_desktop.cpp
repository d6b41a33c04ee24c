// The GTK parts of the lifecycle: the main window's accelerators and the quit dialog.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/lifecycle/linux_desktop.h"
#include "app/lifecycle/menu.h"

namespace dravo::app::lifecycle {

namespace {

// One accelerator's callback and the menu item it reports. Each key gets its own heap copy, owned
// by the closure that passes it to on_accelerator.
struct Chosen {
  std::function<void(std::string_view)> chosen;
  std::string item;
};

// Returning TRUE tells GTK the key is handled, so it goes no further in the window.
gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* c = static_cast<Chosen*>(data);
  c->chosen(c->item);
  return TRUE;
}

class GtkQuitDialog final : public QuitDialog {
 public:
  explicit GtkQuitDialog(std::function<void*()> parent) : parent_(std::move(parent)) {}
  // Returns as soon as the dialog is shown; the answer comes later from the main loop, so the
  // callback is moved to the heap to outlive this call.
  void ask(std::function<void(bool)> answer) override {
    auto* held = new std::function<void(bool)>(std::move(answer));
    GtkWindow* parent = static_cast<GtkWindow*>(parent_ ? parent_() : nullptr);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", std::string(kQuitQuestion).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Dravo");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), std::string(kKeepRecording).c_str(), GTK_RESPONSE_CANCEL,
                           std::string(kStopAndQuit).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    // Enter picks the default button, so a stray key press keeps the recording going.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* answer = static_cast<std::function<void(bool)>*>(data);
                       // The dialog goes before the answer runs, so whatever the answer starts
                       // does not find it still open. Only the accept button gives true: Cancel,
                       // Escape or closing the window all give false.
                       gtk_widget_destroy(GTK_WIDGET(d));
                       (*answer)(response == GTK_RESPONSE_ACCEPT);
                       delete answer;
                     }),
                     held);
    gtk_widget_show(dialog);
  }

 private:
  // Called anew for each question; when empty or returning null, the dialog has no parent.
  std::function<void*()> parent_;
};

}  // namespace

void install_accelerators(void* gtk_window, std::function<void(std::string_view item)> chosen) {
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const Accelerator& a : kAccelerators) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(std::string(a.keys).c_str(), &key, &mods);
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), new Chosen{chosen, std::string(a.item)},
                                       [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); });
    // The group takes over the closure, whose finalizer deletes its Chosen.
    gtk_accel_group_connect(group, key, mods, GTK_ACCEL_VISIBLE, closure);
  }
  gtk_window_add_accel_group(GTK_WINDOW(gtk_window), group);
  g_object_unref(group);  // the window holds it
}

std::shared_ptr<QuitDialog> gtk_quit_dialog(std::function<void*()> parent) {
  return std::make_shared<GtkQuitDialog>(std::move(parent));
}

void toggle_full_screen(void* gtk_window) {
  GtkWindow* window = GTK_WINDOW(gtk_window);
  // Null until the window is realized, which counts as not full screen. The state is read from GDK
  // rather than remembered here, so a change made by the window manager is respected.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  if (full) gtk_window_unfullscreen(window);
  else gtk_window_fullscreen(window);
}

}  // namespace dravo::app::lifecycle
