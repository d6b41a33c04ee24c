// What a meeting session is started with (`MeetingConfig`) and the commands its thread
// takes; below both the session (session.h) and its thread's body (session_thread.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/base/orphan_gauge.h"
#include "core/base/result.h"
#include "core/meeting/base/session_types.h"
#include "core/meeting/echo/echo_stage.h"
#include "core/meeting/report/outcomes.h"
#include "core/meeting/report/resources.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting/session/session_speakers.h"
#include "core/meeting/session/session_start.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting/tracks/fan.h"
#include "core/pipeline_runner/segmenter.h"

namespace dravo::asr {
class AsrLifecycle;
class SharedStreamingModel;
}  // namespace dravo::asr

namespace dravo::normalize {
class NormalizeStage;
}

namespace dravo::meeting {

// Loads the meeting's streaming recognition model.
class MeetingModelSource {
 public:
  virtual ~MeetingModelSource() = default;
  virtual std::string model_id() const = 0;
  virtual Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() = 0;
};

// The microphone echo stage and the system track's reference sender into it.
struct EchoPair {
  std::unique_ptr<EchoStage> stage;
  std::unique_ptr<EchoReference> reference;
};
using EchoStageFactory = std::function<EchoPair()>;

// A pass-through pair: no canceller runs.
EchoPair pass_through_echo();

struct MeetingConfig {
  LevelTap mic_tap;  // the microphone track's level tap; may be empty
  std::string meeting_id;
  std::string context;
  std::optional<std::string> project;
  std::optional<std::string> title;
  std::optional<MeetingInvite> invite;
  std::shared_ptr<const normalize::NormalizeStage> normalize;
  AsrFeedSettings asr;
  SessionTimings timings;
  std::shared_ptr<MeetingStore> store;
  std::shared_ptr<MeetingModelSource> model;
  std::shared_ptr<asr::AsrLifecycle> asr_lifecycle;
  std::shared_ptr<TrackOpener> opener;
  VadFactory vad;
  std::function<bool()> busy;  // a dictation holds the engine; may be empty (never busy)
  std::shared_ptr<OrphanGauge> orphans;
  std::shared_ptr<SessionClock> clock;
  EchoStageFactory echo_stage;  // empty: pass-through
  uint64_t started_at_unix_ms = 0;
  std::shared_ptr<SpeakerLaneSource> speaker_models;  // none: no speaker lane
  std::shared_ptr<SpeakerPasses> speaker_passes;      // none: no refine, no voices pass
  std::function<bool()> permission;                   // system audio still permitted; may be empty
  size_t asr_queue = kAsrQueue;
  pipeline_runner::SegmenterConfig boundaries = meeting_boundary_settings();
  MeetingAudioRetention retention = MeetingAudioRetention::ThirtyDays;
  std::optional<StartRefusal> refusal;
  std::optional<StartedFrom> started_from;
  NotesState notes_state = NotesState::NotRun;
  std::shared_ptr<resources::ResourceSampler> sampler;  // none: the process's own readings

  // Records how the meeting was started; an invite's title replaces `title` (none
  // clears it), its cleaned description fills an empty `context`.
  void start_from(StartedFrom from, std::optional<MeetingInvite> invite);
};

enum class SessionCommand : uint8_t { StopStopped, StopDurationCap, StopSystemSleep, Pause, Resume, Woke };

inline SessionCommand stop_command(CompletionReason reason) {
  switch (reason) {
    case CompletionReason::DurationCap: return SessionCommand::StopDurationCap;
    case CompletionReason::SystemSleep: return SessionCommand::StopSystemSleep;
    case CompletionReason::Stopped: break;
  }
  return SessionCommand::StopStopped;
}

}  // namespace dravo::meeting
