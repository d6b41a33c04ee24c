// The records of a meeting's transcript: utterances with their identity, attribution
// and spans, the revisions that rewrite them, the gaps a track's recognition saw, and
// the small reference records other rows nest (a passage of an utterance, an action
// item's assignee, a notes route). Plain values; their JSON forms are in
// transcript_codec.h, the operations on them in timeline.h and revision.h.
//
// Units: 16,000 samples per second per track, sample positions counted from the
// track's start; host times are Unix milliseconds; text offsets are UTF-8 bytes;
// every range is half-open [start, end).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/meeting_records/records.h"

namespace dravo::meeting {

inline constexpr uint64_t kSampleRate = 16000;
inline constexpr uint64_t kSlotSamples = 8960;  // 560 ms, the recognition feed's grain

struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
  bool empty() const { return start >= end; }
  // end − start, 0 when the end is below the start.
  uint64_t length() const { return end > start ? end - start : 0; }
  bool operator==(const Range&) const = default;
};

// The slot range of a sample range: [floor(s / 8960), ceil(e / 8960)).
Range slots_of(Range samples);

// A speaker id, local to one meeting: "mic", or "sys-" followed by a number.
using SpeakerId = std::string;

struct UtteranceId {
  std::string meeting_id;
  uint64_t seq = 0;

  // "{meeting id}:{seq}"; the meeting id may hold colons itself ("a:b:3").
  static std::optional<UtteranceId> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const UtteranceId&) const = default;
  auto operator<=>(const UtteranceId&) const = default;
};

struct NormalizeFacts {
  uint32_t edits = 0;
  uint32_t silent_skips = 0;
  bool degraded = false;
  bool operator==(const NormalizeFacts&) const = default;
};

// Who is said to have spoken an utterance.
struct Attribution {
  enum class Kind : uint8_t { Provisional, Attributed, Corrected };
  Kind kind = Kind::Provisional;
  SpoolTrack track = SpoolTrack::Microphone;  // Provisional only
  SpeakerId speaker;                          // Attributed, Corrected
  bool by_human = false;                      // Corrected only

  static Attribution provisional(SpoolTrack t) { return {Kind::Provisional, t, {}, false}; }
  static Attribution attributed(SpeakerId s) { return {Kind::Attributed, SpoolTrack::Microphone, std::move(s), false}; }
  static Attribution corrected(SpeakerId s, bool by_human) {
    return {Kind::Corrected, SpoolTrack::Microphone, std::move(s), by_human};
  }
  // Corrected by a person: machine passes never rewrite it.
  bool human() const { return kind == Kind::Corrected && by_human; }
  // The speaker id named, or nullptr for a provisional attribution.
  const SpeakerId* named() const { return kind == Kind::Provisional ? nullptr : &speaker; }
  bool operator==(const Attribution& o) const;
};

struct Utterance {
  UtteranceId id;
  SpoolTrack track = SpoolTrack::Microphone;
  Attribution attribution;
  uint32_t revision = 0;
  uint32_t epoch = 0;
  std::string raw_text;
  std::string text;
  NormalizeFacts normalize;
  Range samples;
  Range host_ms;
  Range slots;

  // The sample position of byte `b` of `text`: proportional to the characters before
  // it, rounded up (byte 0 is the start of `samples`, the end of the text its end).
  uint64_t sample_for_byte(size_t b) const;
  // The byte of `raw_text` that corresponds to byte `b` of `text` (rounded down).
  size_t raw_byte_for_byte(size_t b) const;
  bool human_corrected() const { return attribution.human(); }
  bool operator==(const Utterance&) const = default;
};

// ---------------------------------------------------------------------------------
// Revisions

enum class CutBy : uint8_t { Person, Continuity, Turn };

struct SpeakerSpan {
  Range samples;
  SpeakerId speaker;
  bool by_human = false;
  bool row_only = false;  // change only the utterance named by the revision's seq
  bool operator==(const SpeakerSpan&) const = default;
};

struct Cut {
  std::vector<uint64_t> cuts;  // byte offsets into the utterance's text
  uint64_t keep = 0;           // the piece that keeps the utterance's id
  CutBy by = CutBy::Person;
  bool operator==(const Cut&) const = default;
};

struct Repair {
  Range samples;
  std::string text;
  std::string raw_text;
  NormalizeFacts normalize;
  std::vector<Range> unrecoverable;
  bool operator==(const Repair&) const = default;
};

using RevisionKind = std::variant<SpeakerSpan, Cut, Repair>;

// Where a stretch of the revised utterance's text went.
struct RevisionPart {
  UtteranceId id;
  Range before;  // bytes of the revised utterance's old text
  Range after;   // bytes of the text of `id`
  bool operator==(const RevisionPart&) const = default;
};

struct Revision {
  std::string meeting_id;  // empty: the meeting of the set it is applied to
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t seq = 0;
  uint32_t revision = 0;  // the utterance's revision after this change
  RevisionKind kind;
  std::vector<RevisionPart> parts;
  bool operator==(const Revision&) const = default;
};

// A passage of one utterance's text (action items point at their evidence with it).
struct UtteranceRef {
  UtteranceId id;
  Range bytes;
  bool operator==(const UtteranceRef&) const = default;
};

// Who is to do an action item: a speaker (as an utterance names one) or a name.
struct Assignee {
  enum class Kind : uint8_t { Speaker, Text };
  Kind kind = Kind::Text;
  Attribution speaker;  // Speaker
  std::string text;     // Text
  bool operator==(const Assignee&) const = default;
};

// How a notes pass covered the transcript for its summary and its action items.
struct SummaryRoute {
  enum class Kind : uint8_t { Whole, Parts };
  Kind kind = Kind::Whole;
  uint64_t parts = 0;  // Parts only
  bool operator==(const SummaryRoute&) const = default;
};

struct ActionsRoute {
  enum class Kind : uint8_t { Whole, Filtered, FilteredParts, Kept };
  Kind kind = Kind::Whole;
  uint64_t parts = 0;  // FilteredParts only
  bool operator==(const ActionsRoute&) const = default;
};

// ---------------------------------------------------------------------------------
// Gaps

enum class GapKind : uint8_t { CaptureLoss, Silent, ConsumerLoss, Paused };

// A stretch of a track that yielded no transcribed audio.
struct GapEvent {
  SpoolTrack track = SpoolTrack::Microphone;
  GapKind kind = GapKind::CaptureLoss;
  Range range;  // samples
  bool repairable = false;
  std::vector<Range> unrecoverable;
  uint64_t at_ms = 0;
  bool operator==(const GapEvent&) const = default;
};

}  // namespace dravo::meeting
