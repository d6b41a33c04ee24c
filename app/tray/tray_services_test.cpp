// The tray icon as a desktop panel sees it: dravo-app registers its StatusNotifierItem
// with a watcher (tools/sni_watcher) on the private session bus; the item's Id and its
// dbusmenu are read over D-Bus and "Quit Dravo" is clicked the way a panel clicks it.
// Also the tray step's refusal of an image that does not decode.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_process_test_support.h"
#include "app/tray/tray_steps.h"

namespace dravo::app::tray {
namespace {

using namespace std::chrono_literals;
using app::testing::App;
using app::testing::Home;
using app::testing::wait_until;

// A child process on the session bus that prints "ready" once it owns its name.
class BusPeer {
 public:
  explicit BusPeer(const char* program) {
    const gchar* argv[] = {program, nullptr};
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
  bool ready() const { return ready_; }

 private:
  GSubprocess* process_ = nullptr;
  bool ready_ = false;
};

class Session {
 public:
  Session() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Session() {
    if (bus_) g_object_unref(bus_);
  }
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
  std::vector<std::string> registered_items() {
    std::vector<std::string> out;
    GVariant* items =
        property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                 "RegisteredStatusNotifierItems");
    if (!items) return out;
    GVariantIter it;
    g_variant_iter_init(&it, items);
    const gchar* s;
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    g_variant_unref(items);
    return out;
  }

 private:
  GDBusConnection* bus_;
};

struct MenuEntry {
  int id;
  std::string label;
};

// The top level of a dbusmenu layout: (id, label) of each child with a label.
std::vector<MenuEntry> menu_entries(GVariant* layout_reply) {
  std::vector<MenuEntry> out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) out.push_back({id, label});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

bool click(Session& session, const std::string& service, const std::string& menu, int id) {
  GVariant* clicked = session.call(service, menu, "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!clicked) return false;
  g_variant_unref(clicked);
  return true;
}

TEST(TrayIcon, RegistersWithThePanelItsRecordItemStartsAndItsQuitItemQuits) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  BusPeer watcher(DRAVO_SNI_WATCHER);
  ASSERT_TRUE(watcher.ready());
  Home home;
  App app(home, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();

  Session session;
  std::vector<std::string> items;
  ASSERT_TRUE(wait_until(20s, [&] { return !(items = session.registered_items()).empty(); })) << app.log();
  ASSERT_EQ(items.size(), 1u);
  const std::string service = items[0].substr(0, items[0].find('/'));
  const std::string path = items[0].substr(items[0].find('/'));

  GVariant* id = session.property(service, path, "org.kde.StatusNotifierItem", "Id");
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "main-tray");
  g_variant_unref(id);
  GVariant* title = session.property(service, path, "org.kde.StatusNotifierItem", "Title");
  ASSERT_NE(title, nullptr);
  // The title carries the tooltip: "Dravo", or "Dravo · Needs you" once an attention item is published.
  EXPECT_EQ(std::string(g_variant_get_string(title, nullptr)).rfind("Dravo", 0), 0u);
  g_variant_unref(title);

  GVariant* menu_path = session.property(service, path, "org.kde.StatusNotifierItem", "Menu");
  ASSERT_NE(menu_path, nullptr);
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  std::vector<MenuEntry> entries;
  ASSERT_TRUE(wait_until(10s, [&] {
    GVariant* layout = session.call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                    G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!layout) return false;
    entries = menu_entries(layout);
    g_variant_unref(layout);
    return entries.size() == 5;
  }));
  std::vector<std::string> labels;
  for (const MenuEntry& e : entries) labels.push_back(e.label);
  // The status line first ("Ready", or the attention item a fresh home publishes), then the entries.
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.end()),
            (std::vector<std::string>{"Open Dravo", "Record meeting", "Settings…", "Quit Dravo"}));

  // Without the meeting speech model the tray's start is refused and said so.
  ASSERT_TRUE(click(session, service, menu, entries[2].id));
  EXPECT_TRUE(wait_until(20s, [&] { return app.log().find("meeting start refused") != std::string::npos; })) << app.log();
  EXPECT_NE(app.log().find("The meeting speech model isn't downloaded yet."), std::string::npos) << app.log();

  ASSERT_TRUE(click(session, service, menu, entries[4].id));
  EXPECT_EQ(app.wait_exit(20s), 0) << app.log();
}

TEST(TrayStep, AnImageThatDoesNotDecodeDisablesTheTrayWithItsMessage) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  const std::vector<uint8_t> corrupt = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::filesystem::path icons = std::filesystem::temp_directory_path() / "dravo-tray-unused";
  std::filesystem::remove_all(icons);
  ::testing::internal::CaptureStderr();
  auto tray = install_tray(corrupt, TrayActions{}, icons);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(tray);
  EXPECT_EQ(*tray, nullptr);
  EXPECT_FALSE(std::filesystem::exists(icons));  // no icon was written
  EXPECT_EQ(err.rfind("[tray] tray icon decode failed: ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("; tray icon disabled\n")) << err;
}

}  // namespace
}  // namespace dravo::app::tray
