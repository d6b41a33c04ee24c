// Meeting events to the interface: the payloads ("meeting-phase" `PhaseView`,
// "meeting-ended" `EndedView`, "meeting-start-refused" `StartRefusal`, live rows, gaps
// and speakers) and the event forwarder, one thread "dravo-meeting-events" per meeting
// that turns the session's bus events into interface events, keeps the tray current,
// raises the one-time "can't hear the call" warning and, at the end, settles the meeting.
//
// The forwarder alone owns its `Live`; it takes the live speakers' lock only while it
// builds a row or decides on a speaker row, never while it emits. A failed emit is
// logged ("failed to emit a meeting event") and dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/detail.h"
#include "app/meeting/levels.h"
#include "app/meeting/live.h"
#include "app/meeting/rows.h"
#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/hotkey/neighbours.h"
#include "core/meeting/report/outcomes.h"
#include "core/meeting/session/session_bus.h"

namespace dravo::app::meeting {

// "recording" ... "ended" for codes 0 to 7; none for any other code.
std::optional<std::string_view> phase_name(uint8_t code);

struct PhaseView {
  std::string meeting_id;
  uint8_t phase = kNoPhase;  // written as null when it names no phase
  bool live = true;
  std::optional<std::string> banner;
  bool warning = false;  // the system audio was reported silent
  std::optional<uint64_t> remaining_ms;
  uint64_t elapsed_ms = 0;
  std::optional<uint32_t> notes_percent;
  bool operator==(const PhaseView&) const = default;
};
std::string phase_view_json(const PhaseView& view);

struct EndedView {
  std::string meeting_id;
  std::string banner;
  std::optional<std::string> salvage_transcript;
  bool store_settled = false;
  uint64_t duration_ms = 0;
  uint64_t utterance_count = 0;
  uint64_t gap_count = 0;
  std::vector<std::string> stale_partial_ids;
  bool operator==(const EndedView&) const = default;
};
EndedView ended_from(const dravo::meeting::MeetingReport& report, std::vector<std::string> stale_partial_ids);
std::string ended_view_json(const EndedView& view);

// Why a start failed; the interface offers the models page for `ModelMissing`.
struct StartRefusal {
  enum class Kind : uint8_t { ModelMissing, Other };
  std::string sentence;
  Kind kind = Kind::Other;
  bool operator==(const StartRefusal&) const = default;
};
// {"sentence": ..., "exit": "models" | "dismiss"}.
std::string start_refusal_json(const StartRefusal& refusal);

// The live gap's view, from the start of the meeting started at `started_at_unix_ms`:
// repair "pending" when repairable, else "not_recovered".
GapView live_gap(const dravo::meeting::GapEvent& gap, uint64_t started_at_unix_ms,
                 const dravo::meeting::PausedHostTime& paused = {});
// {"kind": "gap", "gap": {...}}.
std::string live_gap_json(const GapView& gap);
// {"kind": "utterance", "row": {...}}.
std::string live_row_json(const UtteranceView& row);
// The "meeting-speakers" payload: the view itself.
std::string live_speaker_json(const SpeakerView& speaker);

// Sends one event; a failure is logged with the event's name and dropped.
void emit_event(const EventSink& sink, std::string_view event, std::string payload);

// What the forwarder reaches of the application. Each hook may be empty: the
// steps that use the meeting state are then skipped.
struct ForwarderHooks {
  EventSink events;
  // The meeting state's live speakers of this meeting (none: a fresh set).
  std::function<std::shared_ptr<LiveSpeakers>(const std::string& meeting_id)> live_speakers;
  std::function<void(const std::string& meeting_id)> end_live_speakers;
  // Takes the live session, handle, speakers and level pump out of the state and stops them.
  std::function<void(const std::string& meeting_id)> clear_live_meeting;
  std::function<bool()> notes_in_flight;
  // The tray's meeting status for a phase code and the recorded time (`session_tray_status`).
  std::function<void(uint8_t phase, uint64_t elapsed_ms)> tray_phase;
  std::function<void()> tray_idle;
  // Shows the warning in the tray; false when it could not be posted to the main thread.
  std::function<bool(std::string_view short_text)> tray_warning;
  std::shared_ptr<dravo::hotkey::Notifier> notices;
  std::function<uint32_t(const dravo::meeting::SpeakerAssignment&)> voiceprint_count;
  // The end-of-meeting work (`settle_ended_meeting`).
  std::function<void(const dravo::meeting::MeetingReport&)> settle;
  std::function<void()> overlay_idle;
  std::function<uint64_t()> now_unix_ms;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds quiet_tick{1000};
  // How long a notice that the recording stopped waits for the meeting to stop as a
  // whole: when it does, its notice is the one the desktop shows.
  std::chrono::milliseconds stop_notice_settle{1000};
};

// Runs the forwarder loop on the calling thread until the end event or the bus is gone.
void run_forwarder(ForwarderHooks hooks, std::string meeting_id, uint64_t started_at_unix_ms,
                   rt::Receiver<dravo::meeting::SessionEvent> events);

// Starts "dravo-meeting-events" over `run_forwarder`; none (logged) when the thread cannot start.
std::optional<rt::JoinHandle<void>> spawn_forwarder(ForwarderHooks hooks, std::string meeting_id,
                                                    uint64_t started_at_unix_ms,
                                                    rt::Receiver<dravo::meeting::SessionEvent> events);

}  // namespace dravo::app::meeting
