// The hold key, the dictation chord, re-paste and the meeting shortcut through the
// desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts over GDBus),
// for Wayland desktops where no application sees the keyboard.
//
// `open` creates one portal session with the shortcuts in its options (KDE's backend binds
// only those), lists the shortcuts the desktop keeps for this application and binds only
// when ours are not all there (so the desktop's dialog appears once), then reports each
// shortcut's press and release: Activated is a press,
// Deactivated a release, and a Deactivated followed at once by an Activated is key
// repeat within one hold (HoldFilter). A release that never comes is left to the
// dictation watchdog. `rebind` binds a changed list on the same session, or on a new
// one when the backend binds only at CreateSession.
//
// A shortcut counts as bound only when the desktop gave it a key: its answer carries a
// `trigger_description`, and on KDE kglobalaccel holds a key for it (KDE names a trigger
// another component holds and gives it no key). The session token is fixed, so KDE keeps
// the keys of one component from run to run: "dravo", or the app id when the portal
// knows one.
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
  // KDE repeats a held shortcut as Deactivated then Activated at once; on a loaded machine
  // the pair reached us 36 ms apart, and a 30 ms window cut one hold in two.
  std::chrono::milliseconds repeat_window{100};
  // Answers for CreateSession and ListShortcuts; binding waits for the user longer.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds bind_timeout{120'000};
};

// A shortcut the desktop bound: its id and the desktop's words for the key ("Meta+Space").
struct BoundShortcut {
  std::string id;
  std::string trigger;
  bool operator==(const BoundShortcut&) const = default;
};

class GlobalShortcutsPortal {
 public:
  // id, Pressed or Released.
  using Handler = std::function<void(const std::string& id, HotkeyEdge edge)>;

  // Blocks until the shortcuts are bound or refused. Fails when the desktop bound none of
  // them; the error names what failed ("the desktop has no GlobalShortcuts portal", "the
  // desktop refused the shortcuts"). Some left without a key are `unbound()`.
  static Result<std::unique_ptr<GlobalShortcutsPortal>, std::string> open(std::vector<PortalShortcut> shortcuts,
                                                                          Handler handler, PortalOptions options = {});
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

  // Binds a changed list (settings changed a shortcut); blocks like `open`.
  Status<std::string> rebind(std::vector<PortalShortcut> shortcuts);
  // The ids the desktop holds for this session (each with a key).
  std::vector<std::string> bound() const;
  // The same with the desktop's words for each key.
  std::vector<BoundShortcut> triggers() const;
  // The ids asked for that the desktop named but gave no key, or left out.
  std::vector<std::string> unbound() const;

  struct Impl;

 private:
  explicit GlobalShortcutsPortal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::hotkey::wayland
