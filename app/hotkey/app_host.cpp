#include "app/hotkey/app_host.h"

#include "app/state/app_state.h"

namespace dravo::app::hotkey {

std::optional<dravo::hotkey::DictationSettings> AppDictationHost::dictation_settings() {
  if (!app_) return std::nullopt;
  return dravo::hotkey::DictationSettings{app_->config().vad_auto_stop_enabled, app_->asr_model(), app_->input_order()};
}

}  // namespace dravo::app::hotkey
