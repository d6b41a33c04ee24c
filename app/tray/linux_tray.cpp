#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/tray/tray.h"
#include "app/tray/tray_view.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"

namespace dravo::app::tray {

namespace {

constexpr std::string_view kTarget = "dravo_app::tray";
// The panel's name on the session bus, which the indicator registers with.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long the indicator has to say it is connected once the panel is there, and how
// many times it is made again while the panel stays.
constexpr guint kRegisterWaitMs = 3000;
constexpr int kRemakes = 3;

// A pixbuf over packed RGBA pixels, which it owns.
GdkPixbuf* pixbuf_of(std::vector<uint8_t> rgba, int width, int height) {
  auto* pixels = new std::vector<uint8_t>(std::move(rgba));
  return gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, pixels);
}

// The picture with a badge of `colour`, as PNG bytes; none when it cannot be made.
std::optional<std::string> badged_png(const TrayImage& image, Rgb colour) {
  if (image.rgba.size() != size_t(image.width) * image.height * 4) return std::nullopt;
  GdkPixbuf* out =
      pixbuf_of(with_dot(image.rgba, uint32_t(image.width), uint32_t(image.height), colour), image.width, image.height);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(out, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(out);
  if (!saved) return std::nullopt;
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::string icon_name(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::Recording: return std::string(kTrayId) + "-recording";
    case TrayIcon::Attention: return std::string(kTrayId) + "-attention";
    case TrayIcon::Plain: break;
  }
  return std::string(kTrayId);
}

// A picture of the status line's dot.
GdkPixbuf* dot_pixbuf(Rgb colour) {
  const int n = static_cast<int>(kDotSize);
  return pixbuf_of(dot_image(colour, kDotSize), n, n);
}

class LinuxTray;

struct ItemSlot {
  LinuxTray* tray = nullptr;
  ItemId id = ItemId::Status;
  GtkWidget* widget = nullptr;
};

class LinuxTray final : public Tray, private TrayLayer {
 public:
  LinuxTray(GDBusConnection* bus, std::filesystem::path icon_dir, GtkWidget* menu, TrayActions actions,
            std::array<bool, 3> icons_written)
      : bus_(bus),
        icon_dir_(std::move(icon_dir)),
        menu_(menu),
        actions_(std::move(actions)),
        icons_written_(icons_written) {}
  ~LinuxTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (retry_) g_source_remove(retry_);
    view_.reset();
    drop_indicator();
    if (bus_) g_object_unref(bus_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);  // the reference taken when it was built
    for (ItemSlot& slot : slots_) {
      if (!slot.widget) continue;
      gtk_widget_destroy(slot.widget);
      g_object_unref(slot.widget);
    }
    for (GdkPixbuf* dot : dots_)
      if (dot) g_object_unref(dot);
  }

  // Every entry is made once and keeps a reference of its own, in the menu or not. The
  // status line can carry an image (its dot).
  void build() {
    dots_ = {dot_pixbuf(kRecordingColour), dot_pixbuf(kAttentionColour)};
    for (size_t i = 0; i < kItemCount; ++i) {
      ItemSlot& slot = slots_[i];
      slot.tray = this;
      slot.id = static_cast<ItemId>(i);
      if (is_separator(slot.id)) {
        slot.widget = gtk_separator_menu_item_new();
      } else if (slot.id == ItemId::Status) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        slot.widget = gtk_image_menu_item_new_with_label("");
        gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(slot.widget), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
      } else {
        slot.widget = gtk_menu_item_new_with_label(initial_text(slot.id));
      }
      g_object_ref_sink(slot.widget);
      gtk_widget_show(slot.widget);
      if (!is_separator(slot.id)) g_signal_connect(slot.widget, "activate", G_CALLBACK(on_activate), &slot);
    }
    view_.emplace(static_cast<TrayLayer&>(*this));
  }

  // Makes the indicator with the menu and the shown icon and title; false when the
  // library makes none.
  bool make_indicator() {
    const std::string id = icon_name(TrayIcon::Plain);
    indicator_ = app_indicator_new_with_path(id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir_.c_str());
    if (indicator_ == nullptr) return false;
    connected_ = false;
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection_changed), this);
    app_indicator_set_title(indicator_, title_.c_str());
    app_indicator_set_icon_full(indicator_, icon_.c_str(), std::string(kTrayTitle).c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // The indicator library watches the panel's name and asks for the session bus at
  // once; both answers come back through GLib's worker threads, and when the name's comes
  // first (a loaded machine) the library meets the panel with no connection and never
  // registers, nor tries again while the panel stays. The tray watches the panel's name
  // too: when the indicator has not said it is connected a while after the panel is
  // there, it is made again.
  void watch_panel() {
    if (bus_ == nullptr) return;
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_panel_appeared,
                                            on_panel_vanished, this, nullptr);
  }

  void update(std::optional<TrayNote> notice, std::optional<TrayNote> fetching) override {
    edit([&](TrayModel& next) {
      next.needs_you = std::move(notice);
      next.fetching = std::move(fetching);
      log::debug(kTarget, "tray attention updated",
                 {{"notice", next.needs_you ? next.needs_you->short_text : ""},
                  {"fetching", next.fetching ? next.fetching->short_text : ""}});
    });
  }
  void set_meeting(meeting::MeetingTrayStatus status) override {
    edit([&](TrayModel& next) { tray::set_meeting(next, status); });
  }
  void set_meeting_note(std::optional<std::string> note) override {
    edit([&](TrayModel& next) { next.meeting_note = std::move(note); });
  }
  void set_update_label(std::optional<std::string> label) override {
    edit([&](TrayModel& next) { next.update_label = std::move(label); });
  }
  void set_schedule_line(std::optional<std::string> line) override {
    edit([&](TrayModel& next) { next.schedule_line = std::move(line); });
  }
  bool app_meeting() override { return on_app_meeting(actions_, view_->model()); }

 private:
  void drop_indicator() {
    if (indicator_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(indicator_, this);
    // Disposed whatever its count: in the missed-panel path the library keeps a reference
    // it never gives back, and the old item must leave the bus before a new one takes its path.
    g_object_run_dispose(G_OBJECT(indicator_));
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* tray = static_cast<LinuxTray*>(data);
    tray->connected_ = connected;
  }
  static void on_panel_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* tray = static_cast<LinuxTray*>(data);
    tray->remakes_ = 0;
    if (tray->retry_ == 0) tray->retry_ = g_timeout_add(kRegisterWaitMs, on_register_wait, tray);
  }
  static void on_panel_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* tray = static_cast<LinuxTray*>(data);
    if (tray->retry_) g_source_remove(tray->retry_);
    tray->retry_ = 0;
  }
  static gboolean on_register_wait(gpointer data) {
    auto* tray = static_cast<LinuxTray*>(data);
    if (tray->connected_ || tray->remakes_ >= kRemakes) {
      tray->retry_ = 0;
      return G_SOURCE_REMOVE;
    }
    ++tray->remakes_;
    log::warn(kTarget, "the tray icon did not register with the panel; it is made again",
              {{"attempt", std::to_string(tray->remakes_)}});
    tray->drop_indicator();
    if (!tray->make_indicator()) {
      log::error(kTarget, "the tray icon could not be made again", {});
      tray->retry_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  // The shown model with `change` made to it, applied (main thread, one edit at a time).
  template <typename Change>
  void edit(Change&& change) {
    TrayModel next = view_->model();
    change(next);
    view_->apply(std::move(next));
  }

  static const char* initial_text(ItemId id) {
    if (id == ItemId::Settings) return "Settings…";
    if (id == ItemId::Quit) return "Quit Dravo";
    return "";
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* slot = static_cast<ItemSlot*>(data);
    perform(slot->tray->actions_, slot->id, slot->tray->view_->model());
  }

  GtkWidget* widget(ItemId id) const { return slots_[static_cast<size_t>(id)].widget; }

  Status<std::string> insert(ItemId id, size_t at) override {
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), widget(id), static_cast<gint>(at));
    return {};
  }
  Status<std::string> remove(ItemId id) override {
    gtk_container_remove(GTK_CONTAINER(menu_), widget(id));
    return {};
  }
  Status<std::string> set_text(ItemId id, const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget(id)), text.c_str());
    return {};
  }
  Status<std::string> set_status_text(const std::string& text) override { return set_text(ItemId::Status, text); }
  Status<std::string> set_status_enabled(bool enabled) override {
    gtk_widget_set_sensitive(widget(ItemId::Status), enabled);
    return {};
  }
  Status<std::string> set_status_dot(uint8_t tone) override {
    GdkPixbuf* dot = tone == 1 ? dots_[0] : tone == 2 ? dots_[1] : nullptr;
    if (tone != 0 && dot == nullptr) return Err(std::string("the dot's picture could not be made"));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(widget(ItemId::Status)),
                                  dot ? gtk_image_new_from_pixbuf(dot) : nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  }
  bool has_icon() const override { return true; }
  Status<std::string> set_icon(TrayIcon icon) override {
    if (!icons_written_[static_cast<size_t>(icon)]) return Err(std::string("the badged image could not be written"));
    icon_ = icon_name(icon);
    if (indicator_) app_indicator_set_icon_full(indicator_, icon_.c_str(), std::string(kTrayTitle).c_str());
    return {};
  }
  Status<std::string> set_tooltip(const std::string& text) override {
    title_ = text;
    if (indicator_) app_indicator_set_title(indicator_, title_.c_str());
    return {};
  }

  GDBusConnection* bus_;  // the session bus, held from before the indicator was made
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  std::string icon_ = icon_name(TrayIcon::Plain);  // shown now, for a remade indicator
  std::string title_ = std::string(kTrayTitle);
  bool connected_ = false;  // the indicator's last word on its registration
  guint watch_ = 0, retry_ = 0;
  int remakes_ = 0;  // since the panel last appeared
  GtkWidget* menu_;
  TrayActions actions_;
  std::array<bool, 3> icons_written_;  // by TrayIcon
  std::array<ItemSlot, kItemCount> slots_{};
  std::array<GdkPixbuf*, 2> dots_{};  // recording, attention
  std::optional<TrayView> view_;
};

}  // namespace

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
    // Packed RGBA rows, whatever the PNG's own layout and row stride.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (rgba == nullptr) {
      g_object_unref(loader);
      return Err(std::string("the image's pixels could not be read"));
    }
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    image.rgba.reserve(size_t(image.width) * image.height * 4);
    for (int row = 0; row < image.height; ++row)
      image.rgba.insert(image.rgba.end(), pixels + row * stride, pixels + row * stride + image.width * 4);
    g_object_unref(rgba);
  }
  g_object_unref(loader);
  if (!pixbuf) return Err(failure);
  return image;
}

Result<std::unique_ptr<Tray>, std::string> create_linux_tray(const TrayImage& image, TrayActions actions,
                                                             const std::filesystem::path& icon_dir) {
  if (auto made = create_private_dir(icon_dir); !made) return Err(made.error().to_string());
  const std::string plain = icon_name(TrayIcon::Plain);
  const std::filesystem::path file = icon_dir / (plain + ".png");
  const std::string_view png(reinterpret_cast<const char*>(image.png.data()), image.png.size());
  if (auto written = write_runtime_file_atomic(file, png); !written) return Err(written.error().to_string());
  // The badged images beside it; one that cannot be written is reported when it is to be shown.
  std::array<bool, 3> written{true, false, false};
  for (auto [icon, colour] :
       {std::pair{TrayIcon::Recording, kRecordingColour}, std::pair{TrayIcon::Attention, kAttentionColour}}) {
    auto badged = badged_png(image, colour);
    written[static_cast<size_t>(icon)] =
        badged && write_runtime_file_atomic(icon_dir / (icon_name(icon) + ".png"), *badged);
  }

  // The indicator library asks for the session bus and watches the panel's name at once,
  // and meets the panel with the connection that first request stores: when the name's
  // answer comes first (a loaded machine), it meets it with none and never registers. With
  // the process's bus connected before, the library's request no longer waits for a
  // connection's set-up; both answers still come back through GLib's worker threads, so
  // a busy machine can still order them the other way.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  auto tray = std::make_unique<LinuxTray>(bus, icon_dir, menu, std::move(actions), written);
  tray->build();
  gtk_widget_show(menu);
  if (!tray->make_indicator()) return Err(std::string("the tray icon could not be created"));
  tray->watch_panel();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace dravo::app::tray
