// The rows of a remembered person's saved voices: one per voiceprint that is not
// revoked, with the start of the meeting it was taken from (each meeting read once).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/meeting/store/meeting_store.h"
#include "core/speaker/store.h"

namespace dravo::app::meeting {

struct VoiceprintView {
  uint32_t id = 0;
  std::string state;  // "candidate", "confirmed", "trusted"
  std::string source_meeting;
  std::optional<uint64_t> source_meeting_at_unix_ms;  // none: the meeting is gone or unreadable
  uint32_t clean_s = 0;
  uint64_t created_at_unix_ms = 0;
  bool operator==(const VoiceprintView&) const = default;
};

// A meeting's row, none, or a store error (`MeetingStore::meeting`).
using MeetingReader =
    std::function<dravo::meeting::MeetingResult<std::optional<dravo::meeting::MeetingRecord>>(const std::string& id)>;

// In the voiceprints' order; each distinct source meeting is read at most once.
std::vector<VoiceprintView> voiceprint_rows(const std::vector<dravo::speaker::Voiceprint>& prints,
                                            const MeetingReader& read_meeting);
std::vector<VoiceprintView> voiceprint_rows(const std::vector<dravo::speaker::Voiceprint>& prints,
                                            dravo::meeting::MeetingStore& store);

}  // namespace dravo::app::meeting
