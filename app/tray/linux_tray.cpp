#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "app/tray/tray.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"

namespace dravo::app::tray {

namespace {

constexpr std::string_view kTarget = "dravo_app::tray";

class LinuxTray final : public Tray {
 public:
  LinuxTray(AppIndicator* indicator, GtkWidget* menu, std::vector<TrayMenuEntry> entries)
      : indicator_(indicator), menu_(menu), entries_(std::move(entries)) {}
  ~LinuxTray() override {
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);  // the reference taken when it was built
  }
  void update(std::optional<lifecycle::TrayNote> notice, std::optional<lifecycle::TrayNote> fetching) override {
    notice_ = std::move(notice);
    fetching_ = std::move(fetching);
    log::debug(kTarget, "tray attention updated",
               {{"notice", notice_ ? notice_->short_text : ""}, {"fetching", fetching_ ? fetching_->short_text : ""}});
  }

  std::vector<TrayMenuEntry>& entries() { return entries_; }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::vector<TrayMenuEntry> entries_;
  std::optional<lifecycle::TrayNote> notice_, fetching_;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<TrayMenuEntry*>(data);
  if (entry->chosen) entry->chosen();
}

}  // namespace

TrayMenuSource standin_tray_menu(std::function<void()> open, std::function<void()> quit) {
  return [open = std::move(open), quit = std::move(quit)] {
    return std::vector<TrayMenuEntry>{{"Open Dravo", open}, {"Quit Dravo", quit}};
  };
}

Result<TrayImage, std::string> decode_tray_image(std::span<const uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool wrote = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Closed either way: a loader must be closed before it goes.
  const bool closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
  const bool ok = wrote && closed;
  std::string failure;
  if (!ok) {
    failure = error ? error->message : "the image could not be read";
    if (error) g_error_free(error);
  }
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (ok && pixbuf == nullptr) failure = "the image holds no picture";
  TrayImage image;
  if (pixbuf) {
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.png.assign(bytes.begin(), bytes.end());
  }
  g_object_unref(loader);
  if (!pixbuf) return Err(failure);
  return image;
}

Result<std::unique_ptr<Tray>, std::string> create_linux_tray(const TrayImage& image,
                                                             std::vector<TrayMenuEntry> entries,
                                                             const std::filesystem::path& icon_dir) {
  if (auto made = create_private_dir(icon_dir); !made) return Err(made.error().to_string());
  const std::string icon_name(kTrayId);
  const std::filesystem::path file = icon_dir / (icon_name + ".png");
  const std::string_view png(reinterpret_cast<const char*>(image.png.data()), image.png.size());
  if (auto written = write_file_atomic(file, png); !written) return Err(written.error().to_string());

  AppIndicator* indicator = app_indicator_new_with_path(icon_name.c_str(), icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (indicator == nullptr) return Err(std::string("the tray icon could not be created"));
  app_indicator_set_title(indicator, std::string(kTrayTitle).c_str());

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  auto tray = std::make_unique<LinuxTray>(indicator, menu, std::move(entries));
  for (TrayMenuEntry& entry : tray->entries()) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), &entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace dravo::app::tray
