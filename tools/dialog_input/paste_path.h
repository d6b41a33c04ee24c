// For tests that answer a real GTK file dialog as a user would: a shell snippet that
// puts a path into the focused dialog's entry by pasting it, then presses Enter.
// Pasted, not typed: the entry's inline completion runs as the folder listing arrives,
// and on a loaded machine it landed between typed characters and garbled the path.
// xclip serves two requests and ends (the check that it holds the clipboard, then the
// paste), so Enter goes only after the entry holds the path.
#pragma once

#include <string>

namespace dravo::testing {

// `path` must not contain a single quote.
inline std::string paste_path_and_enter(const std::string& path) {
  return "{ printf '%s' '" + path +
         "' | timeout 30 xclip -selection clipboard -quiet -loops 2 >/dev/null 2>&1 & } && xp=$! && "
         "until [ \"$(xclip -o -selection clipboard 2>/dev/null)\" = '" +
         path +
         "' ]; do kill -0 $xp || exit 1; done && "
         "xdotool key --clearmodifiers ctrl+a ctrl+v && wait $xp && xdotool key Return";
}

}  // namespace dravo::testing
