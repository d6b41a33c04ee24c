// The live speaker lane: one thread per meeting track that cuts the track's audio into
// ten-second windows, finds and embeds their single-voice runs, joins them to track
// speakers, resolves far-side speakers against remembered people, and tells the
// meeting's store writer, run by run, which speaker a span belongs to. It never waits
// on the store writer: a notice that does not fit is counted and dropped.
//
// The lane's book, buffer and models belong to its thread alone; it shares only the
// audio channel, the update channel and the trace file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/speaker/attribution.h"
#include "core/speaker/onnx_models.h"
#include "core/speaker/speaker_trace.h"

namespace dravo::speaker {

inline constexpr size_t kLaneChannelCapacity = 4096;

// Mono 16 kHz samples and the track position of the first one.
struct LaneChunk {
  std::vector<float> samples;
  uint64_t start_sample = 0;
};

struct SpeakerLaneError {
  enum class Kind : uint8_t { EncoderFailed, SegmenterFailed, Unavailable };
  Kind kind = Kind::Unavailable;
  std::string text;  // the inner error's text
  static SpeakerLaneError from(const SpeakerModelError& e);
  std::string to_string() const;
};

using SpeakerLoader = std::function<Result<SpeakerModels, SpeakerLaneError>()>;
// The loader a meeting's lanes use: `load_speaker_models` with its errors as lane errors.
SpeakerLoader speaker_lane_loader();

// One per track: its own loader and its own copy of the tuning.
struct SpeakerLaneSpec {
  SpeakerLoader loader;
  SpeakerTuning tuning;
};

using People = std::shared_ptr<const std::vector<MatchingPerson>>;
using EmbeddedRun = std::pair<SpeechRun, Embedding>;

struct TrackEvidence {
  TrackId track = 0;
  Embedding voiceprint;
  uint64_t voiceprint_clean_ms = 0;
  std::vector<EmbeddedRun> runs;  // in joining order
};

struct SpeakerReport {
  std::vector<TrackEvidence> tracks;  // by TrackId
  std::vector<std::pair<PersonId, TrackId>> links;
  std::optional<std::string> failure;
  uint64_t spans = 0;
  uint64_t track_count = 0;
  uint64_t shown_count = 0;
  uint64_t dropped = 0;
  bool system = false;
};

// The window's single-voice runs after `clean_runs`, embedded, in time order; the
// segmenter's or encoder's error text otherwise.
Result<std::vector<EmbeddedRun>, std::string> cut_and_embed_window(SpeechSegmenter& segmenter, SpeakerEncoder& encoder,
                                                                   std::span<const float> window, uint64_t window_start,
                                                                   const SpeakerTuning& tuning);

// A fresh lane book fed the runs in order, reported with no counts (recovery, and a
// lane whose models would not load).
SpeakerReport join_runs(bool system, std::vector<EmbeddedRun> runs, People people, const SpeakerTuning& tuning,
                        std::optional<std::string> failure);

// The lane's body, on the calling thread: reads until the audio channel closes.
SpeakerReport run_speaker_lane(bool system, rt::Receiver<LaneChunk> audio, rt::Sender<SpanUpdate> updates,
                               SpeakerLaneSpec spec, People people, std::optional<SpeakerTraceWriter> trace);

// Starts the lane on a thread named "dravo-speaker-mic" or "dravo-speaker-system".
Result<rt::JoinHandle<SpeakerReport>, Error> spawn_speaker_worker(bool system, rt::Receiver<LaneChunk> audio,
                                                                  rt::Sender<SpanUpdate> updates, SpeakerLaneSpec spec,
                                                                  People people,
                                                                  std::optional<SpeakerTraceWriter> trace);

}  // namespace dravo::speaker
