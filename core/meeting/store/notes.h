// The notes of a meeting and its action items, as the meeting store keeps them: one
// notes row per meeting and one row per action item, numbered within the meeting.
// Plain values; their JSON forms are in notes_codec.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

struct NotesRecord {
  std::string meeting_id;
  std::string title;
  std::string tldr;
  std::string details;
  std::string prompt_version;
  std::string model_id;
  uint64_t written_at_ms = 0;
  uint32_t context_rev = 0;  // the meeting context's revision the notes were written with
  bool operator==(const NotesRecord&) const = default;
};

enum class ActionItemState : uint8_t { Candidate, Confirmed, Done, Rejected };

struct ActionItem {
  std::string meeting_id;
  uint64_t seq = 0;
  std::string text;
  std::optional<UtteranceRef> said_by;
  std::optional<Assignee> assignee;
  std::vector<UtteranceRef> evidence;
  std::optional<std::string> due;
  std::optional<std::string> flagged;  // the flag's text
  ActionItemState state = ActionItemState::Candidate;
  bool edited = false;  // changed by the user, or typed by the user
  bool operator==(const ActionItem&) const = default;
};

}  // namespace dravo::meeting
