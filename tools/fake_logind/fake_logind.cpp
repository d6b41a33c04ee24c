// dravo-fake-logind: owns org.freedesktop.login1 on the system bus (a private one in
// tests: DBUS_SYSTEM_BUS_ADDRESS) and serves what the sleep and wake watch uses of it.
//
//   org.freedesktop.login1.Manager.Inhibit(ssss) -> h
//       hands out the write end of a pipe and watches the read end: the inhibitor is
//       released when every copy of that end is closed.
//   org.freedesktop.login1.Manager signal PrepareForSleep(b)
//   org.dravo.FakeLogind.EmitPrepareForSleep(b)   sends PrepareForSleep
//   org.dravo.FakeLogind.Inhibitors() -> (uuu)    held, taken and released so far
//   org.dravo.FakeLogind.LastInhibit() -> (ssss)  what, who, why and mode of the last
//
// Prints "ready" on standard output once the name is owned; ends on SIGTERM.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/dbus_standin/own_name.h"

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/><arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/><arg type="s" name="mode" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg type="b" name="start"/></signal>
  </interface>
  <interface name="org.dravo.FakeLogind">
    <method name="EmitPrepareForSleep"><arg type="b" name="start" direction="in"/></method>
    <method name="Inhibitors">
      <arg type="u" name="held" direction="out"/><arg type="u" name="taken" direction="out"/>
      <arg type="u" name="released" direction="out"/>
    </method>
    <method name="LastInhibit">
      <arg type="s" name="what" direction="out"/><arg type="s" name="who" direction="out"/>
      <arg type="s" name="why" direction="out"/><arg type="s" name="mode" direction="out"/>
    </method>
  </interface>
</node>)";

struct State {
  GDBusConnection* conn = nullptr;
  GMainLoop* loop = nullptr;
  unsigned held = 0, taken = 0, released = 0;
  std::string what, who, why, mode;
};
State state;

gboolean on_released(gint fd, GIOCondition, gpointer) {
  ::close(fd);
  --state.held;
  ++state.released;
  return G_SOURCE_REMOVE;
}

void handle_call(GDBusConnection* conn, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* call, gpointer) {
  const std::string name = method;
  if (name == "Inhibit") {
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    state.what = what, state.who = who, state.why = why, state.mode = mode;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_error(call, G_IO_ERROR, G_IO_ERROR_FAILED, "pipe failed");
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);  // the list keeps its own copy; the caller ends up with the only one
    ++state.held;
    ++state.taken;
    g_unix_fd_add(ends[0], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), on_released, nullptr);
    g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", index), fds);
    g_object_unref(fds);
  } else if (name == "EmitPrepareForSleep") {
    gboolean start = FALSE;
    g_variant_get(params, "(b)", &start);
    g_dbus_connection_emit_signal(conn, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", start), nullptr);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (name == "Inhibitors") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(uuu)", state.held, state.taken, state.released));
  } else if (name == "LastInhibit") {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(ssss)", state.what.c_str(), state.who.c_str(), state.why.c_str(), state.mode.c_str()));
  } else {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s.%s", interface,
                                          method);
  }
}

const GDBusInterfaceVTable kVtable = {handle_call, nullptr, nullptr, {}};

}  // namespace

int main() {
  GError* error = nullptr;
  state.conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!state.conn) {
    std::fprintf(stderr, "dravo-fake-logind: no system bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  for (int i = 0; node->interfaces[i] != nullptr; ++i) {
    if (!g_dbus_connection_register_object(state.conn, "/org/freedesktop/login1", node->interfaces[i], &kVtable,
                                           nullptr, nullptr, &error)) {
      std::fprintf(stderr, "dravo-fake-logind: %s\n", error->message);
      return 1;
    }
  }
  if (!dravo::tools::own_bus_name(state.conn, "org.freedesktop.login1", "dravo-fake-logind")) return 1;
  state.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        g_main_loop_quit(state.loop);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(state.loop);
  return 0;
}
