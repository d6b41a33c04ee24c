// The live probes of the permission guidance on this desktop.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "app/lifecycle/permissions.h"
#include "core/hotkey/wayland/remote_desktop_keyboard.h"
#include "core/hotkey/wayland/session_probe.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"
#include "core/pipeline_runner/delivery/wayland/linux_wayland.h"

namespace dravo::app::lifecycle {

namespace {

// A notification server that answers GetServerInformation counts as allowing notices.
NotificationStatus notification_server_status() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return NotificationStatus::QueryFailed;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    // The bus or the server refusing this program access denies notices, as the sender finds.
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool denied = remote && std::string_view(remote) == "org.freedesktop.DBus.Error.AccessDenied";
    g_free(remote);
    g_error_free(error);
    return denied ? NotificationStatus::Denied : NotificationStatus::QueryFailed;
  }
  g_variant_unref(reply);
  return NotificationStatus::Authorized;
}

}  // namespace

PasteRoute session_paste_route() {
  namespace wl = dravo::hotkey::wayland;
  const wl::BackendChoice& backends = wl::session_backends();
  if (backends == wl::BackendChoice{}) return PasteRoute::X11;
  if (backends.paste == wl::PasteBackend::RemoteDesktopPortal) return PasteRoute::RemoteDesktop;
  // A wlroots compositor: its clipboard and its virtual keyboard, for every window.
  if (backends.paste == wl::PasteBackend::VirtualKeyboard && backends.clipboard == wl::ClipboardBackend::DataControl)
    return PasteRoute::VirtualKeyboard;
  // The X display's keystroke reaches XWayland's windows; without a display, none.
  return std::getenv("DISPLAY") ? PasteRoute::XWayland : PasteRoute::ClipboardOnly;
}

bool paste_keystroke_trusted() {
  switch (session_paste_route()) {
    case PasteRoute::X11:
    case PasteRoute::XWayland: return dravo::hotkey::x11_input_trusted();
    case PasteRoute::RemoteDesktop: {
      auto keyboard = dravo::hotkey::wayland::RemoteDesktopKeyboard::current();
      return keyboard && keyboard->state() == dravo::hotkey::wayland::RemoteDesktopKeyboard::State::Ready;
    }
    case PasteRoute::VirtualKeyboard: return dravo::pipeline_runner::wayland::virtual_keyboard_offered();
    case PasteRoute::ClipboardOnly: return false;
  }
  return false;
}

PermissionProbes system_probes() {
  return {capture::probe_mic_authorization, paste_keystroke_trusted, notification_server_status, session_paste_route};
}

Runner child_runner() {
  return [](const ChildCommand& command) { return run_child(command); };
}

ProgramLookup path_lookup() {
  return [](std::string_view name) { return find_on_path(name); };
}

}  // namespace dravo::app::lifecycle
