// Taking a well-known bus name for a stand-in service, as its only owner: the stand-in
// that cannot have the name says so on stderr (after `program`'s name) and stops, so a
// test never talks to a second service by mistake.
#pragma once

#include <gio/gio.h>

#include <cstdio>

namespace dravo::tools {

// Asks the bus for `name` without queueing; true when this connection is its owner.
inline bool own_bus_name(GDBusConnection* conn, const char* name, const char* program) {
  GError* error = nullptr;
  GVariant* owned =
      g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  if (error) g_error_free(error);
  if (reply != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "%s: %s could not be owned\n", program, name);
    return false;
  }
  return true;
}

}  // namespace dravo::tools
