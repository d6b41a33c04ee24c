// The collision rules of the shortcut bindings: a chord is refused when another binding
// already holds it. Pure reads of the settings; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/hotkey/x11/chord.h"

namespace dravo::app {
class AppState;
}

namespace dravo::app::hotkey {

namespace hk = dravo::hotkey;

inline constexpr std::string_view kDefaultDictateShortcut = "super+shift+Space";

// "{chord} is the {other} shortcut. Change it in {page}."
std::string collision_message(const hk::Chord& refused, std::string_view other, std::string_view page);

// The dictate chord in use: the configured one, else the default.
hk::Chord dictate_chord_in_use(const AppState& app);
// The clean-to-Markdown chord when the binding is on and its setting is valid.
std::optional<hk::Chord> enabled_markdown_chord(const AppState& app);

Result<hk::Chord, std::string> parse_and_validate_meeting_shortcut(std::string_view text, const AppState& app);
// An invalid meeting setting never collides.
Status<std::string> reject_if_dictate_rebind_collides_with_meeting(const hk::Chord& chord, const AppState& app);

}  // namespace dravo::app::hotkey
