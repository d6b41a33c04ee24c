// Giving words: the user selects words in transcript lines of a saved meeting and gives
// them to one of its speakers or to a typed name. A partly selected line is cut so the
// selected words become a line of their own; the lines are then given to the receiver
// as a person's correction. The revisions are stored with the store's conflict check
// (three attempts, each from a fresh read); speakers left without lines pass their
// action items to the receiver, and the notes' "Speaker N" labels are renumbered.
//
// Only system-track lines can be given: microphone lines always belong to the user.
// Pure store work on the calling thread; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/give_pieces.h"
#include "core/base/result.h"
#include "core/meeting/moves/move_log.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::app::meeting::corrections {

// One selected line: its bytes [start, end), widened to whole words.
struct Selected {
  dravo::meeting::Utterance line;
  uint64_t start = 0;
  uint64_t end = 0;
};

Result<std::vector<Selected>, std::string> resolve_pieces(const std::vector<dravo::meeting::Utterance>& lines,
                                                          std::string_view meeting_id,
                                                          const std::vector<GivePiece>& pieces);

// The speaker shown under exactly that name, or a new far-side row carrying it (stored
// at once, numbered from 4294967294 down).
Result<dravo::meeting::SpeakerAssignment, std::string> named_speaker(
    dravo::meeting::MeetingStore& store, std::string_view meeting_id, std::string_view name,
    const std::vector<dravo::meeting::Utterance>& lines);

std::vector<dravo::meeting::SpeakerAssignment> speakers_in_use(
    const std::vector<dravo::meeting::SpeakerAssignment>& rows, const std::vector<dravo::meeting::Utterance>& lines);
std::vector<dravo::meeting::Utterance> given_rows(const std::vector<dravo::meeting::Utterance>& lines,
                                                  const dravo::meeting::SpeakerAssignment& receiver);

struct GiveOutcome {
  enum class Kind : uint8_t { Given, Refused, NothingToGive, ConflictPersisted, StoreError };
  Kind kind = Kind::NothingToGive;
  std::string refusal;                                     // Refused
  std::optional<dravo::meeting::MeetingStoreError> error;  // StoreError
  // Given:
  std::vector<dravo::meeting::Utterance> changed;
  std::vector<dravo::meeting::SpeakerAssignment> left_without_lines;
  std::vector<std::string> order_before;
  std::optional<dravo::meeting::Moves> moves;
};

GiveOutcome give(dravo::meeting::MeetingStore& store, std::string_view meeting_id,
                 const std::vector<dravo::meeting::SpeakerAssignment>& speakers, const std::vector<GivePiece>& pieces,
                 const dravo::meeting::SpeakerAssignment& receiver);

// The lines the give created or changed that now belong to the receiver.
Result<std::vector<dravo::meeting::Utterance>, std::string> give_words(dravo::meeting::MeetingStore& store,
                                                                       std::string_view meeting_id,
                                                                       const std::vector<GivePiece>& pieces,
                                                                       const MeetingRowsTarget& target);

}  // namespace dravo::app::meeting::corrections
