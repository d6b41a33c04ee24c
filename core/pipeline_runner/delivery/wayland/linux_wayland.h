// The wlroots implementations of Clipboard and PasteKeyboard, over one connection to
// the compositor named by WAYLAND_DISPLAY (or `display_name`):
// - the clipboard through data control (ext_data_control_v1 when offered, else
//   zwlr_data_control_v1), which needs no focused surface; a client's read of our
//   content is the source's `send` event, so the delivery sees the target's request;
// - the paste keystroke through a virtual keyboard with a keymap of its own;
// - the focused window from the toplevel list (app id, activated state), when offered.
// The connection keeps a thread of its own that answers other clients' reads while
// the selection is ours: Wayland clipboard content dies with its owner, so keep the
// objects alive for the whole run.
#pragma once

#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/delivery/x11/clipboard.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::pipeline_runner::wayland {

// What the compositor offers this client, as bound.
struct WlrOffers {
  bool data_control = false;      // either family
  bool ext_data_control = false;  // the newer family is the one in use
  bool primary_selection = false;
  bool virtual_keyboard = false;
  bool toplevels = false;
};

struct WlrDesktop {
  std::shared_ptr<Clipboard> clipboard;     // null without data control
  std::shared_ptr<PasteKeyboard> keyboard;  // sends nothing without a virtual keyboard
  WlrOffers offers;
};

// Connects and binds what is offered; an error when the compositor cannot be reached.
Result<WlrDesktop, std::string> open_wlr_desktop(const char* display_name = nullptr);

// The keyboard's reason when the desktop has no virtual keyboard (after "synthetic
// paste failed: ").
inline constexpr std::string_view kNoVirtualKeyboard =
    "this desktop offers no virtual keyboard (zwp_virtual_keyboard_manager_v1) to send the paste keystroke with";

// The injector of a desktop with data control: its clipboard, and the keystroke through
// `keyboard` when given (the desktop's remote-control portal, say), else through the
// virtual keyboard, else, without one, through the X display's XWayland windows.
Result<std::shared_ptr<TextInjector>, std::string> make_wlroots_text_injector(
    std::shared_ptr<PasteKeyboard> keyboard = nullptr);

// Whether the compositor offers the virtual keyboard now (one registry round trip).
bool virtual_keyboard_offered(const char* display_name = nullptr);

}  // namespace dravo::pipeline_runner::wayland
