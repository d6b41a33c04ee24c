#include "app/shell/file_dialogs.h"

#include <gtk/gtk.h>

namespace dravo::shell {
namespace {

// The chooser's answer as a local path; a location the desktop cannot map to one
// (a remote mount, say) is refused with its address.
DialogAnswer chosen(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return Err(std::string("the dialog chose no location"));
  char* path = g_file_get_path(file);
  DialogAnswer answer = std::optional<std::filesystem::path>{};
  if (path) {
    answer = std::optional<std::filesystem::path>(path);
  } else {
    char* uri = g_file_get_uri(file);
    answer = Err(std::string("not a local file: ") + (uri ? uri : "?"));
    g_free(uri);
  }
  g_free(path);
  g_object_unref(file);
  return answer;
}

// The application's main window, which a dialog stays above (the first visible,
// decorated toplevel), or none.
GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_decorated(w) && gtk_window_get_accept_focus(w))
      found = w;
  }
  g_list_free(all);
  return found;
}

// Shows `dialog` modally on the main thread and reads its answer there.
DialogAnswer run(const RunOnMain& run_on_main, const std::function<GtkFileChooserNative*()>& build) {
  DialogAnswer answer = std::optional<std::filesystem::path>{};
  run_on_main([&] {
    GtkFileChooserNative* dialog = build();
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    if (response == GTK_RESPONSE_ACCEPT) answer = chosen(GTK_FILE_CHOOSER(dialog));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  });
  return answer;
}

}  // namespace

DialogAnswer GtkSaveDialog::ask(const SaveRequest& request) {
  return run(run_on_main_, [&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), main_window(),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Left alone, the chooser opens in the process's working folder; a document goes to
    // the user's documents folder, or home where the desktop names none.
    const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const gchar* folder = documents && g_file_test(documents, G_FILE_TEST_IS_DIR) ? documents : g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, folder);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    const std::string pattern = "*." + request.extension;
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    return dialog;
  });
}

DialogAnswer GtkFolderDialog::ask(const std::string& title) {
  return run(run_on_main_, [&] {
    return gtk_file_chooser_native_new(title.c_str(), main_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                       nullptr);
  });
}

}  // namespace dravo::shell
