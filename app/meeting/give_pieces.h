// What giving words takes: the selected pieces of transcript lines and who receives them.
// The interface's `give_meeting_words` arguments read into these records as they are.
// Plain values; safe to share.
#pragma once

#include <cstdint>
#include <string>

namespace dravo::app::meeting::corrections {

// One selection: byte offsets into the text of a line as the interface last saw it.
struct GivePiece {
  std::string row_id;  // "{meeting id}:{seq}"
  uint32_t revision = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// Who gets the words: a speaker row of the meeting, or a typed name.
struct MeetingRowsTarget {
  enum class Kind : uint8_t { Speaker, Name };
  Kind kind = Kind::Speaker;
  uint64_t local_id = 0;  // Speaker
  std::string name;       // Name
};

}  // namespace dravo::app::meeting::corrections
