/*
 * Carries dictation events into the log and reports success for each one, so a caller goes on as
 * if a window had shown it.
 */
#include "app/windowless_ui.h"

#include "core/base/log.h"

namespace dravo::app {

namespace {
constexpr std::string_view kTarget = "dravo_app::windows";
}

Status<std::string> WindowlessUi::emit(std::string_view event, const std::string& payload_json) {
  // Level ticks arrive 25 times a second: keep them out of the info log.
  if (event == "capture-level-tick") {
    log::trace(kTarget, "interface event", {{"event", event}, {"payload", payload_json}});
  } else {
    log::info(kTarget, "interface event", {{"event", event}, {"payload", payload_json}});
  }
  return {};
}

void WindowlessUi::show_overlay() { log::debug(kTarget, "show_overlay: no overlay window in this build"); }

void WindowlessUi::hide_overlay() { log::debug(kTarget, "hide_overlay: no overlay window in this build"); }

// Nothing here could take a click, so the request is dropped without a log line.
void WindowlessUi::set_overlay_takes_clicks(bool) {}

}  // namespace dravo::app
