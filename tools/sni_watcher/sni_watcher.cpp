// dravo-sni-watcher: owns org.kde.StatusNotifierWatcher on the session bus, as a
// desktop's panel would, so that tray icons register with it. Items are listed as
// "{bus name}{object path}" in RegisteredStatusNotifierItems; an item whose owner
// leaves the bus is dropped. A host counts as registered from the start.
//
// With --refuse-first, the first RegisterStatusNotifierItem is answered with an error
// (a panel that was not ready), as the tray's recovery from a missed registration is tested.
//
// Prints "ready" on standard output once the name is owned; ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dbus_standin/own_name.h"

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

struct Item {
  std::string owner;  // unique name of the connection that registered it
  std::string id;     // "{bus name}{object path}"
};
std::vector<Item> items;
bool refuse_next = false;
GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;

void emit(const char* signal, const std::string& id) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, g_variant_new("(s)", id.c_str()), nullptr);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer) {
  const gchar *name, *old_owner, *new_owner;
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (*new_owner != '\0' || *old_owner == '\0') return;
  for (auto it = items.begin(); it != items.end();) {
    if (it->owner == old_owner) {
      emit("StatusNotifierItemUnregistered", it->id);
      it = items.erase(it);
    } else {
      ++it;
    }
  }
}

void handle_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const std::string name = method;
  if (name == "RegisterStatusNotifierItem" && refuse_next) {
    refuse_next = false;
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the panel is not ready");
  } else if (name == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // A path means "this connection, at that path"; a bus name means its default path.
    std::string id = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
    if (std::none_of(items.begin(), items.end(), [&](const Item& i) { return i.id == id; })) {
      items.push_back({sender, id});
      emit("StatusNotifierItemRegistered", id);
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (name == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(call, nullptr);
  } else {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
  }
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                       gpointer) {
  const std::string name = property;
  if (name == "RegisteredStatusNotifierItems") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const Item& i : items) g_variant_builder_add(&b, "s", i.id.c_str());
    return g_variant_builder_end(&b);
  }
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

const GDBusInterfaceVTable kVtable = {handle_call, get_property, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  refuse_next = argc > 1 && std::string(argv[1]) == "--refuse-first";
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "dravo-sni-watcher: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &kVtable, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "dravo-sni-watcher: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                     nullptr, nullptr);
  if (!dravo::tools::own_bus_name(bus, "org.kde.StatusNotifierWatcher", "dravo-sni-watcher")) return 1;
  loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
