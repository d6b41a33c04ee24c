// What moves between a meeting track's threads: the time-stamped blocks of audio, the
// boundary watch's pause marks, the recognition feed's inputs and outputs and the
// repair windows it records. Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/meeting_records/records.h"
#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

// One block of a track: 16 kHz mono samples starting at absolute sample `start_sample`;
// `host_ms` is the wall-clock time (Unix ms) of its first sample on the track's one
// time base; `synthesized` marks made-up silence standing in for lost audio.
struct StampedChunk {
  std::vector<float> samples;
  uint64_t start_sample = 0;
  uint64_t host_ms = 0;
  bool synthesized = false;
  uint64_t end_sample() const { return start_sample + samples.size(); }
  bool operator==(const StampedChunk&) const = default;
};

// Where a track's speech may be cut.
struct PauseMark {
  uint64_t sample = 0;
  uint64_t at_ms = 0;
  uint8_t track = 0;  // 1 for the system track
  bool forced = false;
  bool operator==(const PauseMark&) const = default;
};

// What a send that never waits met: the value was taken, the channel was full, or the
// receiver is gone.
enum class Offer : uint8_t { Taken, Full, Gone };

inline uint8_t track_byte(SpoolTrack t) { return t == SpoolTrack::System ? 1 : 0; }

// The recognition feed's input.
struct FeedInput {
  struct Paused {
    Range range;  // withheld while the meeting was paused
    bool operator==(const Paused&) const = default;
  };
  struct Dropped {
    Range range;  // the fan-out did not deliver it
    bool operator==(const Dropped&) const = default;
  };
  std::variant<StampedChunk, PauseMark, Paused, Dropped> item;

  static FeedInput audio(StampedChunk c) { return {std::move(c)}; }
  static FeedInput pause(PauseMark m) { return {m}; }
  static FeedInput paused(Range r) { return {Paused{r}}; }
  static FeedInput dropped(Range r) { return {Dropped{r}}; }
  bool is_audio() const { return std::holds_alternative<StampedChunk>(item); }
  bool operator==(const FeedInput&) const = default;
};

// A window to re-decode after the stop, around audio the live stream skipped.
struct RepairSpan {
  std::vector<UtteranceId> utterances;
  Range gap;
  Range window;
  uint64_t at_ms = 0;
  uint32_t epoch = 0;
  SpoolTrack track = SpoolTrack::Microphone;
  bool operator==(const RepairSpan&) const = default;
};

// The recognition feed's output to the store writer.
struct FeedOutput {
  enum class Kind : uint8_t { Utterance = 0, Partial = 1, Gap = 2, Repair = 3 };
  Kind kind = Kind::Utterance;
  std::variant<std::shared_ptr<Utterance>, std::shared_ptr<GapEvent>, std::shared_ptr<RepairSpan>> payload;

  const Utterance* utterance() const {
    auto* p = std::get_if<std::shared_ptr<Utterance>>(&payload);
    return p ? p->get() : nullptr;
  }
  const GapEvent* gap() const {
    auto* p = std::get_if<std::shared_ptr<GapEvent>>(&payload);
    return p ? p->get() : nullptr;
  }
  const RepairSpan* repair() const {
    auto* p = std::get_if<std::shared_ptr<RepairSpan>>(&payload);
    return p ? p->get() : nullptr;
  }
};

}  // namespace dravo::meeting
