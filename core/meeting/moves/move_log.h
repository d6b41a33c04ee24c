// The speaker-moves log: every time a pass or a person gives a piece of a meeting's
// transcript to another speaker, one JSON line per moved utterance is appended to
// "speaker-moves.jsonl" in the meeting's folder, for reviewing speaker decisions
// afterwards. It observes an `UtteranceSet` before and after each step and takes part
// in no decision; a log that cannot be written is logged and otherwise ignored.
// A `Moves` belongs to one pass on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/speaker_labels.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting {

inline constexpr std::string_view kMovesLogFile = "speaker-moves.jsonl";

enum class MoveBy : uint8_t { Person, Word, Sentence, Turn, VoiceStrong, VoiceLead, VoicePrevious };
std::string_view move_by_word(MoveBy by);

struct MoveRecord {
  Attribution from;
  MoveBy by = MoveBy::Person;
  Utterance utterance;  // as it is after the change
};

// The speaker an attribution names for the log: "mic" for provisional microphone speech,
// none for provisional or unplaced system speech, else the speaker id.
std::optional<std::string> speaker_key(const Attribution& a);

using Snapshot = std::map<UtteranceId, Utterance>;

// The previous version of `current`: itself in the snapshot, or, for a piece a stored
// revision cut off another utterance, the version of the utterance it came from.
std::optional<Utterance> origin(const Snapshot& snapshot, const std::vector<Revision>& revisions,
                                const Utterance& current);

class Moves {
 public:
  static Moves create(const UtteranceSet& set);
  // Records the utterances whose speaker changed since the last snapshot, then takes
  // a new one.
  void step(const UtteranceSet& set, MoveBy by);
  // Appends the recorded moves (none: no file). `at_ms` defaults to the wall clock.
  void write(MeetingStore& store, std::string_view meeting_id, std::optional<uint64_t> at_ms = std::nullopt) const;
  const std::vector<MoveRecord>& moves() const { return moves_; }

 private:
  Snapshot snapshot_;
  SpeakerOrder order_;
  std::vector<MoveRecord> moves_;
};

}  // namespace dravo::meeting
