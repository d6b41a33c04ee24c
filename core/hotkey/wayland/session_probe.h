// What this desktop session offers the hold key, the paste and the clipboard, probed
// once at start: the session type (XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY), the
// Wayland registry's globals and the desktop portal's interfaces with their `version`.
// From those facts `choose_backends` picks one backend per facility and says what each
// can do, so the rest of the application words its rows and notices for this desktop.
//
// `probe_session` blocks briefly (one registry round trip, a few bus calls with time
// limits); `choose_backends` is pure. Both are safe to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace dravo::hotkey::wayland {

struct SessionFacts {
  std::string session_type;                 // XDG_SESSION_TYPE, lower case; empty when unset
  std::string current_desktop;              // XDG_CURRENT_DESKTOP as set
  bool wayland_display = false;             // WAYLAND_DISPLAY is set
  bool x_display = false;                   // DISPLAY is set
  std::map<std::string, uint32_t> globals;  // Wayland registry: interface -> version
  std::map<std::string, uint32_t> portals;  // portal interface (short name) -> version
  bool wayland() const;
};

enum class HoldKeyBackend : uint8_t { X11KeyTap, GlobalShortcutsPortal, PttChannel };
// XWaylandXTest: the X display's keystroke on a Wayland desktop, which reaches only
// XWayland windows.
enum class PasteBackend : uint8_t { XTest, VirtualKeyboard, RemoteDesktopPortal, XWaylandXTest, ClipboardOnly };
enum class ClipboardBackend : uint8_t { X11, DataControl, ClipboardPortal, XWaylandBridge };

struct BackendChoice {
  HoldKeyBackend hold_key = HoldKeyBackend::X11KeyTap;
  bool hold_press_and_release = true;  // false: press only (a toggle)
  PasteBackend paste = PasteBackend::XTest;
  bool paste_keystroke = true;  // false: the text is left on the clipboard
  ClipboardBackend clipboard = ClipboardBackend::X11;
  bool sees_paste_request = true;  // the target's read of the clipboard is visible
  bool focused_app_known = true;   // the terminal rule can apply
  // The compositor maps every native window with the keyboard focus (it has no layer
  // shell, as GNOME's mutter): the application's windows go to XWayland, where the
  // overlay asks for no focus and the window manager keeps to it.
  bool windows_on_xwayland = false;
  bool operator==(const BackendChoice&) const = default;
};

std::string_view to_string(HoldKeyBackend b);
std::string_view to_string(PasteBackend b);
std::string_view to_string(ClipboardBackend b);

BackendChoice choose_backends(const SessionFacts& facts);

// Reads the environment, the Wayland registry (when WAYLAND_DISPLAY is set) and the
// portal (when a session bus answers).
SessionFacts probe_session();

// `BackendChoice::windows_on_xwayland` alone, from the environment and the registry (no
// portal, nothing logged): what the display must know before the rest starts.
bool probe_windows_on_xwayland();

// The process's choice, probed on first use.
const BackendChoice& session_backends();

}  // namespace dravo::hotkey::wayland
