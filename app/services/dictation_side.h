// Push-to-talk's state as the other areas reach it (`commands::DictationSide`):
// start-up registers it beside the state. Reads the state at each call; safe for
// concurrent use as the state is.
#pragma once

#include <memory>

#include "app/base/neighbours.h"

namespace dravo::app::hotkey {
struct HotkeyState;
}

namespace dravo::app::services {

std::shared_ptr<commands::DictationSide> dictation_side(std::shared_ptr<hotkey::HotkeyState> state);

}  // namespace dravo::app::services
