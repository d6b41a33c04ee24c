#include "notice/notifier.h"

#include <array>

namespace dravo::notice {

std::optional<std::string_view> page_name(uint8_t code) {
  static constexpr std::array<std::string_view, 14> kPages = {
      "home",          "dictation_history", "dictation_words",   "dictation_settings", "meetings_recorder",
      "meetings_past", "meetings_voices",   "meetings_settings", "settings_general",   "settings_devices",
      "settings_models", "settings_integrations", "settings_privacy", "settings_about"};
  if (code >= kPages.size()) return std::nullopt;
  return kPages[code];
}

}  // namespace dravo::notice
