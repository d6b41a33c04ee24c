// The key layer of a Wayland session with neither an X display nor a shortcut portal
// (sway or Hyprland without XWayland): no application may see or grab keys there, so
// every binding is accepted and never fires, and the keys come from the compositor's own
// bindings running `dravo-app --ptt press|release|toggle|cancel`. Push-to-talk thus
// always starts. Safe for concurrent use.
#pragma once

#include "core/hotkey/x11/global_shortcuts.h"

namespace dravo::hotkey::wayland {

class CommandOnlyShortcuts final : public GlobalShortcuts {
 public:
  Status<std::string> register_chord(const Chord&, ChordHandler) override { return {}; }
  Status<std::string> unregister_chord(const Chord&) override { return {}; }
};

}  // namespace dravo::hotkey::wayland
