// The tray icon as a desktop panel sees it over the session bus: a StatusNotifierWatcher
// child process (tools/sni_watcher) for the item to register with, the item's
// properties, its dbusmenu layout and the clicks a panel sends.
#pragma once

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravo::app::tray::testing {

// A child process on the session bus that prints "ready" once it owns its name.
class BusPeer {
 public:
  explicit BusPeer(const char* program, const char* arg = nullptr) {
    const gchar* argv[] = {program, arg, nullptr};
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (!process_) return;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    ready_ = line && std::string(line) == "ready";
    g_free(line);
    g_object_unref(out);
  }
  ~BusPeer() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;
  bool ready() const { return ready_; }

 private:
  GSubprocess* process_ = nullptr;
  bool ready_ = false;
};

// One entry of the menu's top level. dbusmenu leaves out the defaults: an entry is
// enabled unless it says otherwise, and only an entry with an image has "icon-data".
struct MenuEntry {
  int id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  bool has_icon = false;
};

class Session {
 public:
  Session() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Session() {
    if (bus_) g_object_unref(bus_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* args, const GVariantType* type) {
    return g_dbus_connection_call_sync(bus_, dest.c_str(), path.c_str(), iface, method, args, type,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }
  // A property's value (unboxed), or nullptr.
  GVariant* property(const std::string& dest, const std::string& path, const char* iface, const char* name) {
    GVariant* reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                           G_VARIANT_TYPE("(v)"));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // A text property, or none.
  std::optional<std::string> text(const std::string& dest, const std::string& path, const char* iface,
                                  const char* name) {
    GVariant* value = property(dest, path, iface, name);
    if (!value) return std::nullopt;
    std::string out =
        g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(value, nullptr)
            : "";
    g_variant_unref(value);
    return out;
  }
  std::vector<std::string> registered_items() {
    std::vector<std::string> out;
    GVariant* items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    if (!items) return out;
    GVariantIter it;
    g_variant_iter_init(&it, items);
    const gchar* s;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    g_variant_unref(items);
    return out;
  }

  // The menu's top level; empty when it cannot be read.
  std::vector<MenuEntry> menu(const std::string& service, const std::string& menu_path) {
    std::vector<MenuEntry> out;
    GVariant* reply =
        call(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e;
      g_variant_get_child(child, 0, "i", &e.id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* s = nullptr;
      if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
      if (g_variant_lookup(props, "type", "&s", &s)) e.separator = std::string(s) == "separator";
      gboolean flag = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &flag)) e.enabled = flag;
      gboolean visible = TRUE;
      (void)g_variant_lookup(props, "visible", "b", &visible);
      if (GVariant* icon = g_variant_lookup_value(props, "icon-data", nullptr)) {
        e.has_icon = g_variant_n_children(icon) > 0;
        g_variant_unref(icon);
      }
      if (visible) out.push_back(std::move(e));
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }

  bool click(const std::string& service, const std::string& menu_path, int id) {
    GVariant* clicked = call(service, menu_path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!clicked) return false;
    g_variant_unref(clicked);
    return true;
  }

 private:
  GDBusConnection* bus_;
};

// Polls `done` every 50 ms for at most `limit`.
template <typename F>
bool poll(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The tray's item on the bus: its service, object path and menu path.
struct PanelItem {
  std::string service, path, menu;
};
// The one registered item, once it has registered (at most 20 s); why not otherwise.
inline std::optional<PanelItem> find_item(Session& session, std::string* why = nullptr) {
  std::vector<std::string> items;
  auto fail = [&](std::string reason) -> std::optional<PanelItem> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (!poll(std::chrono::seconds(20), [&] { return !(items = session.registered_items()).empty(); }))
    return fail("no item registered");
  if (items.size() != 1) return fail("items registered: " + std::to_string(items.size()));
  PanelItem item{items[0].substr(0, items[0].find('/')), items[0].substr(items[0].find('/')), ""};
  auto menu = session.text(item.service, item.path, "org.kde.StatusNotifierItem", "Menu");
  if (!menu) return fail("no menu on " + items[0]);
  item.menu = *menu;
  return item;
}

// The entry labelled `label`, or none.
inline std::optional<MenuEntry> entry(const std::vector<MenuEntry>& menu, const std::string& label) {
  for (const MenuEntry& e : menu)
    if (e.label == label) return e;
  return std::nullopt;
}

// The labels of a menu, "-" for a separator.
inline std::vector<std::string> labels_of(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) out.push_back(e.separator ? "-" : e.label);
  return out;
}

}  // namespace dravo::app::tray::testing
