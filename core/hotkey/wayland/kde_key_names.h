// The names of the keys KDE's shortcut service holds (Qt key codes: a key with the
// modifier flags above it), as the user reads them on the keys page. KDE's portal names
// a trigger through Qt's own key strings, which have no name for a modifier held alone
// (Right Ctrl's trigger reads as two garbled characters): the codes are named here instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravo::hotkey::wayland {

// "Meta+Shift+Space", "Ctrl (either side)", "Numpad Enter"; "an unnamed key" for a code
// this table does not know.
std::string kde_key_name(int32_t code);

// The names of an action's keys, joined with " or "; empty for none.
std::string kde_keys_name(const std::vector<int32_t>& codes);

}  // namespace dravo::hotkey::wayland
