// The push-to-talk channel of desktops whose key bindings run a command (a compositor's
// `bindsym`, a custom shortcut): `dravo-app --ptt VERB` reaches the running copy over
// the single-instance socket and becomes a hotkey event of the dictate binding.
//
// press and release are the hold key's edges; toggle starts a dictation when none runs
// and stops the one it started otherwise (for bindings that fire on press only); cancel
// discards the recording. Called on the main thread.
#pragma once

#include <optional>

#include "app/shell/single_instance.h"
#include "core/hotkey/hotkey_event.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::app::hotkey {
struct HotkeyState;
}

namespace dravo::app::desktop {

// The event a verb stands for while the coordinator is in `state` with `trigger`;
// none when the verb means nothing now (a toggle while the text is being processed).
// `focus`, the window focused as the verb arrived, goes with it, as the X hold key's
// edges carry theirs: the release names where the text may go, the press where a hold
// whose release never comes may put it.
std::optional<dravo::hotkey::HotkeyEvent> ptt_event(shell::PttVerb verb, dravo::hotkey::CoordinatorState state,
                                                    std::optional<dravo::hotkey::HotkeyRole> trigger,
                                                    dravo::hotkey::Clock::time_point at,
                                                    std::optional<uint64_t> focus = std::nullopt);

// Puts the verb's event on push-to-talk's event channel, with the focus that `injector`
// (may be null) tells now; false when push-to-talk is not running or its channel is
// closed.
bool deliver_ptt(hotkey::HotkeyState* push_to_talk, shell::PttVerb verb,
                 pipeline_runner::TextInjector* injector = nullptr);

}  // namespace dravo::app::desktop
