// Starting, pausing and stopping meetings. Every trigger (the Recorder's start button,
// the tray, the meeting shortcut, a calendar notice, a scheduled recording) ends in
// `start_meeting_now`, which refuses a start that would collide with a meeting, a
// removal of all data, a dictation or a missing model, then gathers the session's
// inputs, starts the session and installs it in the meeting state.
//
// A running notes pass of another meeting is cancelled only once every refusable check
// has passed; when the session still refuses, the pass is asked for again, so a refused
// start never leaves another meeting's notes interrupted.
//
// Pause, resume and stop only send a command to the session; they never wait for it.
// Everything here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/meeting/events.h"
#include "app/meeting/levels.h"
#include "app/meeting/state.h"
#include "core/base/result.h"
#include "core/meeting/session/session.h"

namespace dravo::app::meeting {

inline constexpr std::string_view kModelMissing = "The meeting speech model isn't downloaded yet.";
inline constexpr std::string_view kNoMeeting = "No meeting is being recorded.";

using MeetingTrigger = dravo::meeting::StartedFrom;
using StopReason = dravo::meeting::CompletionReason;
using SessionRefusal = dravo::meeting::StartRefusal;

// "window", "tray", "chord", "calendar", "scheduled".
std::string_view trigger_name(MeetingTrigger trigger);
// The refusal the user sees for a session's refusal (all of kind `Other`).
StartRefusal refused(SessionRefusal refusal);

// What a start reaches beyond the meeting state: the running application's answers
// (AppMeetingControl's) or a test's. Called on the starting thread, during the start.
class MeetingStartEnv {
 public:
  virtual ~MeetingStartEnv() = default;

  // The meeting state; none: meetings are not available.
  virtual std::shared_ptr<MeetingState> state() const = 0;
  // The checks made before anything changes.
  virtual bool dictation_available() const = 0;  // a dictation state exists this run
  virtual bool wiping() const = 0;               // the dictation state's data-wipe flag
  virtual bool dictation_in_flight() const = 0;
  virtual bool capture_busy() const = 0;  // a meeting's or a dictation's capture counter is up
  // Another meeting's notes pass: stopped once nothing refuses any more, and asked for
  // again (the pass the runner still owes) when the session still refuses.
  virtual void cancel_notes_pass() const = 0;
  virtual void resume_notes_pass() const = 0;
  // The meeting speech model, or its failure text (kModelMissing when not downloaded).
  virtual Result<std::shared_ptr<dravo::meeting::MeetingModelSource>, std::string> resolve_model() const = 0;
  // The tracks' opener (none: transcription is not available), tapped for the levels.
  virtual std::shared_ptr<dravo::meeting::TrackOpener> capture_opener() const = 0;
  // The session's other inputs (settings, devices, engine, speaker models, clock, ...).
  virtual void fill_config(dravo::meeting::MeetingConfig& config) const = 0;
  // The project of an invite's series, for a start without a project draft.
  virtual std::optional<std::string> series_project(const dravo::meeting::MeetingInvite& invite) const = 0;
  virtual dravo::meeting::NotesState initial_notes_state() const = 0;
  // MeetingSession::start unless a test plays the session.
  virtual Result<dravo::meeting::MeetingSession, SessionRefusal> start_session(
      dravo::meeting::MeetingConfig config) const;
  // Where a started meeting reports: its events, the forwarder's hooks (the forwarder is
  // spawned with them), the tray, the overlay (from the start, Unix ms) and the calendar.
  virtual EventSink events() const = 0;
  virtual ForwarderHooks forwarder_hooks() const = 0;
  virtual void set_tray_status(MeetingTrayStatus status) const = 0;
  virtual void show_overlay(uint64_t started_at_unix_ms) const = 0;
  virtual void withdraw_calendar_prompt() const = 0;
  // The system clock and a new ULID unless a test fixes them.
  virtual uint64_t now_unix_ms() const;
  virtual std::string new_meeting_id() const;
};

Status<StartRefusal> start_meeting_now(const MeetingStartEnv& env, MeetingTrigger trigger,
                                       std::optional<dravo::meeting::MeetingInvite> invite);

// kMeetingsUnavailable without a state, kNoMeeting without a live meeting.
Status<std::string> pause_meeting(const MeetingState* state);
Status<std::string> resume_meeting(const MeetingState* state);
// Sends the stop; the live handle (to wait for the seal), or none.
std::shared_ptr<const SessionHandle> stop_meeting_for(const MeetingState* state, StopReason reason);
Status<std::string> stop_meeting(const MeetingState* state);

// The tray's status for a session phase (none for "ended", which changes nothing).
std::optional<MeetingTrayStatus> session_tray_status(uint8_t phase, uint64_t elapsed_ms);

// done × 100 / total, capped at 100; none when total is 0.
std::optional<uint32_t> notes_percent(uint32_t done, uint32_t total);

}  // namespace dravo::app::meeting
