// The X11 global-shortcut layer: each chord is a passive grab of its key code on the
// root window, over the NumLock and CapsLock variants of its modifiers, with detectable
// auto-repeat so that a held chord gives one press and one release. One display
// connection and one thread ("dravo-hotkey-shortcuts") serve every chord.
#pragma once

#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/hotkey/x11/global_shortcuts.h"

namespace dravo::hotkey {

// Fails without an X display.
Result<std::shared_ptr<GlobalShortcuts>, std::string> make_x11_global_shortcuts();

}  // namespace dravo::hotkey
