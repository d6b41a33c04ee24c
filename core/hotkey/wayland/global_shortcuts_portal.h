// The hold key, the dictation chord, re-paste and the meeting shortcut through the
// desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts over GDBus),
// for Wayland desktops where no application sees the keyboard.
//
// `open` creates one portal session, lists the shortcuts the desktop already keeps for
// this application and binds only when ours are not all there (so the desktop's dialog
// appears once), then reports each shortcut's press and release: Activated is a press,
// Deactivated a release, and a Deactivated followed at once by an Activated is key
// repeat within one hold (HoldFilter). A release that never comes is left to the
// dictation watchdog. `rebind` binds a changed list on the same session.
//
// Everything runs on the portal's own thread "dravo-portal-keys"; the handler is called
// there and must return quickly. Destroying the object closes the session and joins.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/hotkey/hotkey_event.h"

namespace dravo::hotkey::wayland {

struct PortalShortcut {
  std::string id;                 // ours, stable: "dictate", "markdown", "repaste", "meeting"
  std::string description;        // shown by the desktop
  std::string preferred_trigger;  // XDG shortcut form ("CTRL+ALT+d"); may be empty
};

struct PortalOptions {
  std::chrono::milliseconds repeat_window{30};
  // Answers for CreateSession and ListShortcuts; binding waits for the user longer.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds bind_timeout{120'000};
};

class GlobalShortcutsPortal {
 public:
  // id, Pressed or Released.
  using Handler = std::function<void(const std::string& id, HotkeyEdge edge)>;

  // Blocks until the shortcuts are bound or refused. The error names what failed
  // ("the desktop has no GlobalShortcuts portal", "the desktop refused the shortcuts").
  static Result<std::unique_ptr<GlobalShortcutsPortal>, std::string> open(std::vector<PortalShortcut> shortcuts,
                                                                          Handler handler, PortalOptions options = {});
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

  // Binds a changed list (settings changed a shortcut); blocks like `open`.
  Status<std::string> rebind(std::vector<PortalShortcut> shortcuts);
  // The ids the desktop holds for this session.
  std::vector<std::string> bound() const;

  struct Impl;

 private:
  explicit GlobalShortcutsPortal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::hotkey::wayland
