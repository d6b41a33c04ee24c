/*
 * Finds out what the desktop session offers and picks one backend each for the hold key, the paste
 * and the clipboard. `probe_session` reads the environment and, only under Wayland, the
 * compositor's globals and the portal's interface versions. `choose_backends` decides from those
 * facts alone, with no further queries, and `session_backends` does both once and keeps the
 * answer. `probe_windows_on_xwayland` takes a shorter path that leaves out the D-Bus calls.
 */
#include "core/hotkey/wayland/session_probe.h"

#include <gio/gio.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "core/base/log.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::desktop";
constexpr int kBusTimeoutMs = 2000;
// The portal interfaces the backends use, by their short names.
constexpr std::array<std::string_view, 3> kPortals = {"GlobalShortcuts", "RemoteDesktop", "Clipboard"};

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Only presence counts; the version stored with the name plays no part in the choice.
bool has(const std::map<std::string, uint32_t>& m, std::string_view key) { return m.count(std::string(key)) > 0; }

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t version) {
  auto* globals = static_cast<std::map<std::string, uint32_t>*>(data);
  // Keyed by name: an interface announced several times, as `wl_output` is with several screens,
  // leaves one entry with the last version.
  if (interface) (*globals)[interface] = version;
}
// Removals can be ignored because the connection lasts for a single roundtrip, but libwayland
// calls through the table, so the slot must be filled.
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

std::map<std::string, uint32_t> registry_globals() {
  std::map<std::string, uint32_t> globals;
  // A null name makes libwayland take the display from the environment. If the connection fails,
  // the empty map reads like a compositor with none of the wanted globals.
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return globals;
  wl_registry* registry = wl_display_get_registry(display);
  // The listener must be attached before the roundtrip, which delivers the announcements and
  // returns once the initial ones are in. `globals` is a local, and the disconnect before the
  // return ends its use as callback data.
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return globals;
}

std::map<std::string, uint32_t> portal_interfaces() {
  std::map<std::string, uint32_t> out;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return out;
  }
  for (std::string_view name : kPortals) {
    std::string iface = "org.freedesktop.portal." + std::string(name);
    // An interface counts as present only if its `version` property can be read.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", iface.c_str(), "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, &error);
    if (!reply) {
      // No portal at all: the remaining interfaces cannot answer either.
      const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      // Also resets `error` to null, which GLib requires before the pointer is passed to the next
      // call.
      g_clear_error(&error);
      // Stopping at the first timeout costs one wait of 2000 ms instead of three, 6000 ms in all.
      // Other errors, such as an interface the portal does not have, only skip that name.
      if (gone) break;
      continue;
    }
    GVariant* value = nullptr;
    // Unpacking a variant this way gives a new reference, released below apart from the reply's
    // own. A version of another type is not recorded, so that interface counts as absent.
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
      out[std::string(name)] = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return out;
}

}  // namespace

bool SessionFacts::wayland() const {
  // A non-empty session type decides alone: with "x11" the answer is false even if WAYLAND_DISPLAY
  // is set. The comparison is exact, so the type must already be in lower case, as
  // `environment_facts` makes it.
  if (!session_type.empty()) return session_type == "wayland";
  return wayland_display;
}

std::string_view to_string(HoldKeyBackend b) {
  switch (b) {
    case HoldKeyBackend::X11KeyTap: return "x11_key_tap";
    case HoldKeyBackend::GlobalShortcutsPortal: return "global_shortcuts_portal";
    case HoldKeyBackend::PttChannel: return "ptt_command";
  }
  // Reached only for a value outside the enumerators; the two overloads below end in the same way.
  return "x11_key_tap";
}

std::string_view to_string(PasteBackend b) {
  switch (b) {
    case PasteBackend::XTest: return "xtest";
    case PasteBackend::VirtualKeyboard: return "virtual_keyboard";
    case PasteBackend::RemoteDesktopPortal: return "remote_desktop_portal";
    case PasteBackend::XWaylandXTest: return "xwayland_xtest";
    case PasteBackend::ClipboardOnly: return "clipboard_only";
  }
  return "xtest";
}

std::string_view to_string(ClipboardBackend b) {
  switch (b) {
    case ClipboardBackend::X11: return "x11";
    case ClipboardBackend::DataControl: return "data_control";
    case ClipboardBackend::ClipboardPortal: return "clipboard_portal";
    case ClipboardBackend::XWaylandBridge: return "xwayland_bridge";
  }
  return "x11";
}

BackendChoice choose_backends(const SessionFacts& f) {
  BackendChoice c;
  if (!f.wayland()) return c;  // the X11 path, unchanged

  if (has(f.portals, "GlobalShortcuts")) {
    c.hold_key = HoldKeyBackend::GlobalShortcutsPortal;
    c.hold_press_and_release = true;
  } else {
    // A compositor binding runs `dravo-app --ptt`; GNOME's custom shortcuts fire on press only.
    c.hold_key = HoldKeyBackend::PttChannel;
    std::string desktop = f.current_desktop;
    std::transform(desktop.begin(), desktop.end(), desktop.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // A substring test on the lowercased copy, since the variable may hold a list: "ubuntu:GNOME"
    // contains "gnome" and gives false, while "KDE" or an empty value gives true.
    c.hold_press_and_release = desktop.find("gnome") == std::string::npos;
  }

  // The first match wins, so the order is the preference: a compositor offering both the virtual
  // keyboard and the RemoteDesktop portal gets the virtual keyboard.
  if (has(f.globals, "zwp_virtual_keyboard_manager_v1")) {
    c.paste = PasteBackend::VirtualKeyboard;
    c.paste_keystroke = true;
  } else if (has(f.portals, "RemoteDesktop")) {
    c.paste = PasteBackend::RemoteDesktopPortal;
    c.paste_keystroke = true;
  } else if (f.x_display) {
    c.paste = PasteBackend::XWaylandXTest;
    c.paste_keystroke = true;
  } else {
    c.paste = PasteBackend::ClipboardOnly;
    c.paste_keystroke = false;
  }

  if (has(f.globals, "ext_data_control_manager_v1") || has(f.globals, "zwlr_data_control_manager_v1")) {
    c.clipboard = ClipboardBackend::DataControl;
    c.sees_paste_request = true;
  } else if (has(f.portals, "Clipboard")) {
    c.clipboard = ClipboardBackend::ClipboardPortal;
    c.sees_paste_request = false;
  } else {
    c.clipboard = ClipboardBackend::XWaylandBridge;
    c.sees_paste_request = false;
  }
  c.focused_app_known = has(f.globals, "zwlr_foreign_toplevel_manager_v1");
  // Depends on the globals and the X display but not on the portals; `probe_windows_on_xwayland`
  // relies on that when it leaves `portals` empty.
  c.windows_on_xwayland = f.x_display && !has(f.globals, "zwlr_layer_shell_v1");
  return c;
}

namespace {

SessionFacts environment_facts() {
  SessionFacts f;
  f.session_type = env("XDG_SESSION_TYPE");
  std::transform(f.session_type.begin(), f.session_type.end(), f.session_type.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  f.current_desktop = env("XDG_CURRENT_DESKTOP");
  f.wayland_display = !env("WAYLAND_DISPLAY").empty();
  f.x_display = !env("DISPLAY").empty();
  return f;
}

}  // namespace

SessionFacts probe_session() {
  SessionFacts f = environment_facts();
  // In an X11 session both maps stay empty, and neither the compositor nor the bus is contacted.
  if (f.wayland()) {
    f.globals = registry_globals();
    f.portals = portal_interfaces();
  }
  return f;
}

bool probe_windows_on_xwayland() {
  SessionFacts f = environment_facts();
  // Without an X display the result would be false anyway, so the registry is not queried.
  if (!f.wayland() || !f.x_display) return false;
  f.globals = registry_globals();
  // Only this field may be read here: with no portals filled in, the backends in the same result
  // could differ from the session's real choice.
  return choose_backends(f).windows_on_xwayland;
}

const BackendChoice& session_backends() {
  // A function-local static is initialised once, even with concurrent first callers, who wait for
  // the probe to finish. Later changes to the environment or the portal are not noticed during the
  // run.
  static const BackendChoice choice = [] {
    auto facts = probe_session();
    auto c = choose_backends(facts);
    std::string portals;
    // Gives text such as "GlobalShortcuts/1 RemoteDesktop/2", in the map's name order.
    for (const auto& [name, version] : facts.portals)
      portals += (portals.empty() ? "" : " ") + name + "/" + std::to_string(version);
    log::info(kTarget, "desktop session probed; one backend per facility",
              {{"session", facts.wayland() ? std::string("wayland") : std::string("x11")},
               {"desktop", facts.current_desktop},
               {"wayland_globals", static_cast<uint64_t>(facts.globals.size())},
               {"portals", portals},
               {"hold_key", std::string(to_string(c.hold_key))},
               {"hold_release", c.hold_press_and_release},
               {"paste", std::string(to_string(c.paste))},
               {"clipboard", std::string(to_string(c.clipboard))},
               {"focused_app_known", c.focused_app_known},
               {"windows_on_xwayland", c.windows_on_xwayland}});
    return c;
  }();
  return choice;
}

}  // namespace dravo::hotkey::wayland
