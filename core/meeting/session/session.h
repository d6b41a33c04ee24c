// One meeting, recorded on its own thread ("dravo-meeting-session"). The application
// fills a `MeetingConfig` and calls `MeetingSession::start`, which either refuses at once
// or starts the session thread; that thread runs the start sequence, the run loop and
// the stop sequence with its post-stop passes, and returns the `MeetingReport`.
// A running meeting is steered through a `Handle` (stop, pause, resume, woke), watched
// through its event bus, and waited for until its row is sealed.
//
// `Handle` is cheap to copy and safe to use from any thread; `MeetingSession` belongs to
// whoever started it. Only one meeting session runs in a process at a time.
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
#include "core/meeting/asr_feed.h"
#include "core/meeting/echo_stage.h"
#include "core/meeting/fan.h"
#include "core/meeting/outcomes.h"
#include "core/meeting/resources.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting/session/session_speakers.h"
#include "core/meeting/session/session_start.h"
#include "core/meeting/session/session_types.h"
#include "core/meeting/store/meeting_store.h"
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
  std::function<bool()> permission;  // system audio still permitted; may be empty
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

class Handle {
 public:
  // Never blocks; dropped silently once the session has ended.
  void send(SessionCommand command) const;
  void stop(CompletionReason reason = CompletionReason::Stopped) const { send(stop_command(reason)); }
  void pause() const { send(SessionCommand::Pause); }
  void resume() const { send(SessionCommand::Resume); }
  void woke() const { send(SessionCommand::Woke); }

  // A receiver of every later event; it first gets the current phase.
  rt::Receiver<SessionEvent> subscribe() const { return bus_->subscribe(); }
  // Waits at most `timeout` for the meeting row's seal; whether it is sealed.
  bool wait_sealed(std::chrono::milliseconds timeout) const { return seal_->wait_sealed(timeout); }

  const std::string& meeting_id() const { return meeting_id_; }
  const std::shared_ptr<SessionBus>& bus() const { return bus_; }
  // Which devices the tracks resolved to.
  const std::shared_ptr<TrackOpener>& opener() const { return opener_; }

 private:
  friend class MeetingSession;
  rt::Sender<SessionCommand> commands_;
  std::string meeting_id_;
  std::shared_ptr<SessionBus> bus_;
  std::shared_ptr<TrackOpener> opener_;
  std::shared_ptr<SealLatch> seal_;
};

class MeetingSession {
 public:
  // Refuses at once (nothing started, nothing left raised), or starts the session thread.
  static Result<MeetingSession, StartRefusal> start(MeetingConfig config);

  MeetingSession(MeetingSession&&) noexcept = default;
  MeetingSession& operator=(MeetingSession&&) noexcept;
  MeetingSession(const MeetingSession&) = delete;
  MeetingSession& operator=(const MeetingSession&) = delete;
  // Without `stop`: sends a stop and detaches the thread; the meeting still seals and
  // reports on the bus.
  ~MeetingSession();

  Handle handle() const { return handle_; }
  const std::string& meeting_id() const { return handle_.meeting_id_; }

  // Sends a stop and waits for the report without a time limit. A session thread that
  // failed gives a report with the meeting id and one `Interrupted` app_crash outcome.
  MeetingReport stop();

 private:
  MeetingSession(Handle handle, rt::JoinHandle<MeetingReport> thread)
      : handle_(std::move(handle)), thread_(std::move(thread)) {}
  Handle handle_;
  std::optional<rt::JoinHandle<MeetingReport>> thread_;
};

// The process-wide count of live meeting sessions.
uint64_t live_meeting_sessions();

}  // namespace dravo::meeting
