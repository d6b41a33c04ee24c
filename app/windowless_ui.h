// The dictation interface of a run without windows: the web views and the overlay window
// are not part of this build, so interface events are only logged and the overlay calls
// report that no overlay window exists. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/hotkey/dictation_state.h"

namespace dravo::app {

class WindowlessUi final : public ::dravo::hotkey::DictationUi {
 public:
  Status<std::string> emit(std::string_view event, const std::string& payload_json) override;
  void show_overlay() override;
  void hide_overlay() override;
  void set_overlay_takes_clicks(bool takes_clicks) override;
};

}  // namespace dravo::app
