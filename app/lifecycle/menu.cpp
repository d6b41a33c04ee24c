/*
 * Turns a menu item's identifier into a page opened in the window or a call to a hook in MenuEnv.
 * Quit, update check and full screen skip an empty hook quietly, while the meeting item logs a
 * warning. The page items call show_window without testing it, so it has to be set.
 */
#include "app/lifecycle/menu.h"

#include "core/base/log.h"

namespace dravo::app::lifecycle {

namespace {

constexpr std::string_view kTarget = "dravo_app::window";
constexpr std::string_view kTrayTarget = "dravo_app::tray";

void open_on(const MenuEnv& env, shell::NavTarget page) {
  if (auto shown = env.show_window(page); !shown)
    log::warn(kTarget, "the app menu could not open the window", {{"err", shown.error()}});
}

}  // namespace

void handle_menu_event(const MenuEnv& env, std::string_view item) {
  using shell::NavTarget;
  if (item == "app_about") return open_on(env, NavTarget::SettingsAbout);
  if (item == "app_check") {
    // A failure to open the page is logged inside open_on, so the update check still runs.
    open_on(env, NavTarget::SettingsAbout);
    if (env.check_for_updates) env.check_for_updates();
    return;
  }
  if (item == "app_settings") return open_on(env, NavTarget::SettingsGeneral);
  if (item == "app_view_home") return open_on(env, NavTarget::Home);
  if (item == "app_view_dictation") return open_on(env, NavTarget::DictationHistory);
  if (item == "app_view_meetings") return open_on(env, NavTarget::MeetingsRecorder);
  if (item == "app_quit") {
    if (env.quit) env.quit();
    return;
  }
  if (item == "app_meeting") {
    // The empty test comes first because calling an empty std::function throws.
    if (!env.meeting_action || !env.meeting_action())
      log::warn(kTrayTarget, "the app menu's meeting item has nothing to do right now");
    return;
  }
  if (item == "toggle_full_screen" && env.toggle_full_screen) env.toggle_full_screen();
}

}  // namespace dravo::app::lifecycle
