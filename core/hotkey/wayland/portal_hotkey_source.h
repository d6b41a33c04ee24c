// A hotkey source over the GlobalShortcuts portal: the shortcut of one role ("dictate"
// for the dictate binding, "markdown" for the markdown one) bound through the portal,
// each press and release sent as a hotkey event of that role. A desktop that refuses
// the bind leaves the binding inactive: `start` fails with the reason and the
// push-to-talk warning (the hold_key_inactive attention item) says what to do.
#pragma once

#include <memory>
#include <string>

#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/wayland/global_shortcuts_portal.h"
#include "core/hotkey/x11/hotkey_source.h"

namespace dravo::hotkey::wayland {

class PortalHotkeySource : public HotkeySource {
 public:
  PortalHotkeySource(PortalShortcut shortcut, HotkeyRole role, EventSender events, AppHooks app,
                     PortalOptions options = {});
  ~PortalHotkeySource() override;

  Status<HotkeyError> start() override;
  void stop() override;

 private:
  PortalShortcut shortcut_;
  HotkeyRole role_;
  EventSender events_;
  AppHooks app_;
  PortalOptions options_;
  std::unique_ptr<GlobalShortcutsPortal> portal_;
};

// The warning's text when the desktop would not bind a shortcut.
std::string portal_refusal_warning(const std::string& reason);

}  // namespace dravo::hotkey::wayland
