// How a meeting session reaches the speaker subsystem: a per-meeting lane of speaker
// workers (one per track) whose spans the store writer flushes live, and the two passes
// after the stop (the refine of the workers' reports, and the voices pass). The speaker
// subsystem implements these; a session without them runs no lane and no voices pass.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/base/result.h"
#include "core/meeting/base/track_types.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting/session/store_writer.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/tracks/fan.h"
#include "core/meeting_records/timeline.h"
#include "core/meeting_records/trace_file.h"

namespace dravo::meeting {

// One speaker of a track as its worker left it.
struct SpeakerVoice {
  uint32_t local = 0;
  std::vector<float> embedding;
  uint64_t clean_ms = 0;
};

// What a speaker worker thread yields.
struct SpeakerWorkerReport {
  SpoolTrack track = SpoolTrack::Microphone;
  std::optional<std::string> unavailable;
  uint64_t spans = 0;
  uint64_t tracks = 0;
  uint64_t dropped = 0;
  uint64_t speaker_total = 0;
  std::vector<SpeakerVoice> speakers;
  std::any detail;  // the speaker subsystem's own report, for its refine
};

// A started speaker worker: its thread and the fan-out's way into it.
struct SpeakerWorker {
  rt::JoinHandle<SpeakerWorkerReport> thread;
  std::unique_ptr<ConsumerSink> blocks;  // the worker ends once this is gone
};

// A meeting's running lane: both tracks' models loaded and the saved voices read.
class SpeakerLane {
 public:
  virtual ~SpeakerLane() = default;
  // The number of remembered people the workers match against.
  virtual size_t people() const = 0;
  // Starts the track's worker.
  virtual Result<SpeakerWorker, Error> spawn_worker(SpoolTrack track, std::optional<TraceFile> trace) = 0;
  // The store writer's side of the lane's span channel.
  virtual std::shared_ptr<SpeakerSpanFlush> span_flush() = 0;
};

// What the passes are given about the meeting.
struct SpeakerPassContext {
  std::string meeting_id;
  std::shared_ptr<MeetingStore> store;
  std::shared_ptr<SessionBus> bus;
  AnchorPair anchors;
  std::optional<TraceFile> speaker_trace;
};

// Loads a meeting's lane (`MeetingConfig::speaker_models`).
class SpeakerLaneSource {
 public:
  virtual ~SpeakerLaneSource() = default;
  // The lane, or its failure text ("the speaker encoder is unavailable: ..." and the like).
  virtual Result<std::unique_ptr<SpeakerLane>, std::string> open(const SpeakerPassContext& context) = 0;
};

struct RefineResult {
  bool ran = false;      // at least one settle ran
  uint64_t settled = 0;  // speakers settled over every track
  std::any voices;       // the settled voices, for the voices pass
};

// The passes after the stop. The defaults do nothing.
class SpeakerPasses {
 public:
  virtual ~SpeakerPasses() = default;
  // The refine of the kept worker reports (system reports settled in order, the
  // microphone's speakers written as rows).
  virtual RefineResult refine(const SpeakerPassContext&, const std::vector<SpeakerWorkerReport>&) { return {}; }
  // The voices pass over the at-rest audio; its wall time in ms. `had_lane`: the
  // meeting ran a lane (else the built-in speaker settings apply).
  virtual uint64_t voices(const SpeakerPassContext&, const RefineResult&, bool /*had_lane*/) { return 0; }
};

}  // namespace dravo::meeting
