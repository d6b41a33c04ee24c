// The voices pass after the settle: far-side lines still shown as "Unknown speaker" are
// read again from the audio at rest, embedded, and named after one of the meeting's
// established voices when the match is strong, clearly ahead, or continues the
// previous speaker. Names are stored as speaker revisions through the post-stop step.
//
// The reading runs on a lowered thread of its own ("dravo-meeting-voices") that gives
// way to a dictation or a busy processor and gives up when a meeting starts; all its
// waits together are bounded, so a flag stuck up cannot stall the caller. The caller
// blocks until the thread ends; naming and storing run on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/meeting/moves/move_log.h"
#include "core/meeting/speakers/settle.h"
#include "core/meeting/spool/compress.h"
#include "core/speaker/flush.h"
#include "core/speaker/lane.h"

namespace dravo::meeting {

enum class VoiceOutcome : uint8_t {
  Named = 0,
  NothingToName,
  Unfinished,
  NoModels,
  NoAudio,
  MeetingStarted,
  StoreRefused,
  Failed,
};
const char* voice_outcome_word(VoiceOutcome outcome);

// The longest the reading thread waits for the processor over one pass.
inline constexpr uint64_t kVoiceWaitBoundMs = 10 * 60 * 1000;
inline constexpr uint64_t kVoiceWaitStepMs = 100;

struct Fix {
  enum class Kind : uint8_t { Strong = 0, Lead = 1, Previous = 2 };
  uint64_t seq = 0;
  Kind kind = Kind::Strong;
  std::string speaker;
  bool operator==(const Fix&) const = default;
};

struct VoicePassReport {
  std::vector<Fix> fixes;
  uint64_t pieces = 0;
  uint64_t read = 0;
  uint64_t encoder_load_ms = 0;
  uint64_t embed_ms = 0;
  uint64_t wall_ms = 0;
  VoiceOutcome outcome = VoiceOutcome::Failed;
};

// The process facts the reading thread waits on, and its clock. The defaults are the
// process-wide capture flags, a real sleep and the monotonic clock; `busy` is the
// application's check (none: never busy).
struct VoiceWaits {
  std::function<bool()> meeting_active;
  std::function<bool()> dictation_active;
  std::function<bool()> busy;
  std::function<void(uint64_t ms)> sleep;
  std::function<uint64_t()> now_ms;
  static VoiceWaits process(std::function<bool()> busy);
};

// Asked once: the loader of the speaker models, or none when there are none.
using SpeakerModelFactory = std::function<std::optional<speaker::SpeakerLoader>()>;

namespace voices {

// One stretch of audio to read for a provisional system-track line.
struct Piece {
  uint64_t start = 0, end = 0;  // the utterance's samples
  uint64_t seq = 0;
  uint64_t audio_start = 0, audio_end = 0;
  bool operator==(const Piece&) const = default;
};

struct Reading {
  speaker::Embedding embedding;
  uint64_t seq = 0;
  uint64_t start = 0, end = 0;  // the utterance's samples
};

struct Readings {
  std::vector<Reading> readings;
  uint64_t embed_ms = 0;
};

std::vector<Piece> pieces(const UtteranceSet& set, const speaker::SpeakerTuning& tuning);
// Reads and embeds each piece after asking `keep_going`; none when it said stop. A piece
// that cannot be read or embedded is skipped.
std::optional<Readings> read_pieces(const std::vector<Piece>& pieces, AtRest& audio, speaker::SpeakerEncoder& encoder,
                                    const std::function<bool()>& keep_going);

struct Named {
  std::vector<Revision> revisions;
  std::vector<Fix> fixes;
};
// Names the provisional lines of `set` after the voices; with `moves`, each kind's
// changes are recorded there as they are applied.
Named name_unknown(UtteranceSet& set, const std::vector<Reading>& readings, const std::vector<EstablishedVoice>& voices,
                   const speaker::SpeakerTuning& tuning, const AnchorPair& anchors, Moves* moves = nullptr);

}  // namespace voices

// `store` is the context's store, whole: the pass reads the meeting row and its audio.
VoicePassReport read_and_name(MeetingStore& store, const speaker::FlushContext& context,
                              speaker::SpanPublisher& publisher, const std::vector<EstablishedVoice>& voices,
                              const SpeakerModelFactory& models, const VoiceWaits& waits);

}  // namespace dravo::meeting
