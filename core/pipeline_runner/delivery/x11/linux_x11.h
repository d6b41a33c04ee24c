// The X11 implementations of Clipboard (the CLIPBOARD selection, owner changes seen
// through XFixes) and PasteKeyboard (XTest key events, key codes from the current
// layout). Both connect to the display named by DISPLAY, or `display_name` when given.
//
// The clipboard keeps one X connection on its own thread, which answers other
// clients' requests for as long as the selection is ours: X clipboard content dies
// with its owner, so keep the object alive for the whole run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/delivery/x11/clipboard.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::pipeline_runner {

Result<std::shared_ptr<Clipboard>, std::string> open_x11_clipboard(const char* display_name = nullptr);
std::shared_ptr<PasteKeyboard> x11_paste_keyboard(const char* display_name = nullptr);
// The client window that has the X display's focus, as the X key tap reads it; none
// when the focus is nowhere, on the pointer root, or on an override-redirect window (a
// Wayland compositor's placeholder while one of its own windows has the focus), or when
// the display cannot be opened.
std::optional<FocusedWindow> x11_client_focus(const char* display_name = nullptr);

}  // namespace dravo::pipeline_runner
