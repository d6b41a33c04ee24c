// Notice: a short message for the user (title and sentence) handed to the notice
// service, with the page of the main window a click opens.
#pragma once

#include <cstdint>
#include <string>

namespace dravo::hotkey {

// Click action codes of the notice service: the page a click opens.
namespace click {
inline constexpr uint8_t kHome = 0;
inline constexpr uint8_t kDictationHistory = 1;
inline constexpr uint8_t kMeetingsRecorder = 4;
inline constexpr uint8_t kSettingsDevices = 9;
inline constexpr uint8_t kSettingsModels = 10;
inline constexpr uint8_t kNone = 255;
}  // namespace click

struct Notice {
  std::string trace_id;  // empty when not about one dictation
  std::string title;
  std::string body;
  uint8_t click_action = click::kNone;
  std::string code;
  bool operator==(const Notice&) const = default;
};

}  // namespace dravo::hotkey
