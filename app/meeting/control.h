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
#include <functional>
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

// What a start reaches beyond the meeting state. Empty hooks are skipped (or, for the
// checks, answer "no").
struct MeetingStartEnv {
  std::shared_ptr<MeetingState> state;  // none: meetings are not available
  bool dictation_available = false;     // a dictation state exists this run
  std::function<bool()> wiping;         // the dictation state's data-wipe flag
  std::function<bool()> dictation_in_flight;
  std::function<bool()> capture_busy;  // a meeting's or a dictation's capture counter is up
  std::function<void()> cancel_notes_pass;
  std::function<void()> resume_notes_pass;  // asks the runner for the pass it still owes
  // The meeting speech model, or its failure text (kModelMissing when not downloaded).
  std::function<Result<std::shared_ptr<dravo::meeting::MeetingModelSource>, std::string>()> resolve_model;
  // The session's other inputs (settings, devices, engine, speaker models, clock, ...),
  // filled into `config`; the opener is the tapped one of `opener`.
  std::function<std::shared_ptr<dravo::meeting::TrackOpener>()> capture_opener;
  std::function<void(dravo::meeting::MeetingConfig& config)> fill_config;
  std::function<std::optional<std::string>(const dravo::meeting::MeetingInvite&)> series_project;
  std::function<dravo::meeting::NotesState()> initial_notes_state;
  std::function<Result<dravo::meeting::MeetingSession, SessionRefusal>(dravo::meeting::MeetingConfig)> start_session =
      [](dravo::meeting::MeetingConfig c) { return dravo::meeting::MeetingSession::start(std::move(c)); };
  EventSink events;
  // The forwarder's hooks for a started meeting (the forwarder is spawned with them).
  std::function<ForwarderHooks()> forwarder_hooks;
  std::function<void(MeetingTrayStatus)> set_tray_status;
  std::function<void(uint64_t started_at_unix_ms)> show_overlay;
  std::function<void()> withdraw_calendar_prompt;
  std::function<uint64_t()> now_unix_ms;
  std::function<std::string()> new_meeting_id;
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
