// The one picture the tray shows: what the meeting does, what needs the user, a
// scheduled recording and a ready update, and the pure functions that turn it into the
// status line, the tooltip, the icon choice and the menu's entries with their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/tray/tray_note.h"
#include "app/meeting/state.h"
#include "app/shell/windows.h"

namespace dravo::app::tray {

struct TrayModel {
  meeting::MeetingTrayStatus meeting;
  std::optional<std::string> meeting_note;  // appended to the recording line
  std::optional<TrayNote> needs_you;
  std::optional<TrayNote> fetching;
  std::optional<std::string> schedule_line;
  std::optional<std::string> update_label;
  bool operator==(const TrayModel&) const = default;
};

// The status line: tone 0 plain, 1 recording, 2 attention; without a target the line
// is disabled.
struct TrayStatus {
  std::string text;
  uint8_t tone = 0;
  std::optional<shell::NavTarget> target;
  bool operator==(const TrayStatus&) const = default;
};

enum class ItemId : uint8_t {
  Status = 0,
  Open = 1,
  Separator1 = 2,
  Record = 3,
  PauseResume = 4,
  Stop = 5,
  CancelScheduled = 6,
  Separator2 = 7,
  Update = 8,
  Separator3 = 9,
  Settings = 10,
  Quit = 11
};
inline constexpr size_t kItemCount = 12;
bool is_separator(ItemId id);

enum class TrayIcon : uint8_t { Plain, Recording, Attention };

// "00:05", "12:03", from an hour on "1:02:03".
std::string format_duration(uint64_t ms);
TrayStatus status_for(const TrayModel& model);
std::string tooltip_for(const TrayModel& model);
TrayIcon icon_for(const TrayModel& model);
std::vector<ItemId> items_for(const TrayModel& model);
std::string text_for(ItemId id, const TrayModel& model);
// The badge colours.
struct Rgb {
  uint8_t r, g, b;
};
inline constexpr Rgb kRecordingColour{214, 75, 46};
inline constexpr Rgb kAttentionColour{123, 196, 154};
inline constexpr Rgb kRingColour{20, 22, 25};
// A copy of the RGBA picture with a badge in its top-right corner: a disc of radius
// 0.15 W in `colour` inside a dark ring 0.05 W wide. A picture whose length is not
// W x H x 4 (or W or H 0) is returned unchanged.
std::vector<uint8_t> with_dot(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, Rgb colour);
// An n x n RGBA picture, transparent but for a disc of radius 0.3 n in `colour`: the
// status line's dot (n = 32).
std::vector<uint8_t> dot_image(Rgb colour, uint32_t n);
inline constexpr uint32_t kDotSize = 32;

// Replaces the meeting status; a status that is neither recording nor paused clears the note.
void set_meeting(TrayModel& model, meeting::MeetingTrayStatus status);

}  // namespace dravo::app::tray
