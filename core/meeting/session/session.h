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

#include <cstdint>
#include <optional>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/base/result.h"
#include "core/meeting/report/outcomes.h"
#include "core/meeting/session/session_bus.h"
#include "core/meeting/session/session_config.h"
#include "core/meeting/session/session_start.h"

namespace dravo::meeting {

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
