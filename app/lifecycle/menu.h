// The application menu's own items as this desktop has them: no global menu bar, so
// they are accelerators of the main window (Ctrl+1, Ctrl+2, Ctrl+3, Ctrl+comma, Ctrl+Q,
// F11) that reach the menu-event handler with the item's identifier. The items without
// an accelerator (about, check for updates, the meeting item) are handled all the same.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/windows.h"
#include "core/base/result.h"

namespace dravo::app::lifecycle {

struct Accelerator {
  std::string_view keys;  // GTK accelerator syntax
  std::string_view item;  // the menu item's identifier
};
inline constexpr std::array<Accelerator, 6> kAccelerators = {{
    {"<Control>1", "app_view_home"},
    {"<Control>2", "app_view_dictation"},
    {"<Control>3", "app_view_meetings"},
    {"<Control>comma", "app_settings"},
    {"<Control>q", "app_quit"},
    {"F11", "toggle_full_screen"},
}};

struct MenuEnv {
  std::function<Status<std::string>(std::optional<shell::NavTarget>)> show_window;
  std::function<void()> quit;                // asks first while a meeting records
  std::function<void()> check_for_updates;   // none until the updater exists
  std::function<bool()> meeting_action;      // the tray's record or stop; false: nothing to do
  std::function<void()> toggle_full_screen;  // the main window
};

// What a chosen item does. Unknown identifiers are ignored.
void handle_menu_event(const MenuEnv& env, std::string_view item);

// Connects the accelerators to the GtkWindow `gtk_window`; `chosen` gets the item's
// identifier. Main thread only.
void install_accelerators(void* gtk_window, std::function<void(std::string_view item)> chosen);

}  // namespace dravo::app::lifecycle
