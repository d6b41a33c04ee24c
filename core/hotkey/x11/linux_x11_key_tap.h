// The X11 key tap: XInput2 raw key events (XI 2.2) on the root window, on a display
// connection of its own; swallowed keys are held back by a passive grab of their key
// codes, and replays are posted through XTest with the grab lifted for the moment.
#pragma once

#include "core/hotkey/x11/key_tap.h"

namespace dravo::hotkey {

KeyTapFactory x11_key_tap_factory();

// Whether the display offers what key input needs: XTest and XInput 2.2. Opens and
// closes a connection of its own; false without a display. Safe from any thread.
bool x11_input_trusted();

}  // namespace dravo::hotkey
