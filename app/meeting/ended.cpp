/*
 * Closes the books on an ended meeting: stores its trace, hands the trace to the live sink, shows
 * a notice if sleep ended it, then asks for notes. Hooks that are not set are skipped, and a
 * failed trace write is logged without stopping the later steps. The store opened for the trace is
 * used again to check for a transcript, so a store that did not open also means no notes pass. The
 * other two functions turn planning codes and regeneration refusals into sentences for the user.
 */
#include "app/meeting/ended.h"

#include <variant>

#include "core/base/log.h"
#include "core/meeting/report/trace.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;
namespace notes = dravo::meeting::notes;

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";
constexpr uint8_t kSleepClick = 5;

bool stopped_by_sleep(const dm::MeetingReport& report) {
  // Guards back(), which is undefined on an empty vector. The last outcome alone decides, so an
  // earlier one does not bring up the sleep notice.
  if (report.outcomes.empty()) return false;
  auto* done = std::get_if<dm::MeetingOutcome::Completed>(&report.outcomes.back().value);
  return done && done->reason == dm::CompletionReason::SystemSleep;
}

// Shared by no_transcript and settle_ended_meeting, which compares against it to tell an empty
// transcript from an unreadable one; both must keep using this constant.
constexpr std::string_view kNoUtterances = "the meeting has no utterances";

// Why the meeting's transcript gives nothing to write notes from, or none when it does.
std::optional<std::string> no_transcript(dm::MeetingStore* store, const std::string& id) {
  if (!store) return "the meeting's transcript could not be read: the meetings store is not open";
  auto lines = store->utterances(id);
  if (!lines) return "the meeting's transcript could not be read: " + lines.error().to_string();
  if (lines->empty()) return std::string(kNoUtterances);
  return std::nullopt;
}

}  // namespace

// Codes 0 and 1 have their own sentences; the rest name the reason in a common one. Code 3 gives
// ready_timeout, and 9 or above, past the table's end, gives download_failed. The table's order is
// therefore part of the code's meaning.
PlanningFailure planning_failure(uint8_t code) {
  static constexpr std::string_view kReasons[] = {"runtime_missing", "model_missing",        "spawn_failed",
                                                  "ready_timeout",   "disabled_for_session", "request_failed",
                                                  "empty_output",    "schema_invalid",       "artifact_corrupt"};
  if (code == 0) return {"On-device notes aren't available on this computer.", kReasons[0]};
  if (code == 1) return {"The on-device model for meeting notes has not been downloaded.", kReasons[1]};
  std::string_view reason = code < std::size(kReasons) ? kReasons[code] : "download_failed";
  return {"The on-device model could not start: " + std::string(reason), reason};
}

std::string regeneration_refused(const std::string& meeting_id, const notes::NotesRefusal& refusal) {
  log::info(kTarget, "notes regenerate refused", {{"meeting_id", meeting_id}, {"refused", refusal.to_string()}});
  switch (refusal.kind) {
    case notes::NotesRefusal::Kind::AlreadyRunning: return "A notes pass is already running. Try again in a moment.";
    case notes::NotesRefusal::Kind::CaptureInFlight: return "A recording is in progress. Try again in a moment.";
    // These two share the general sentence below, which also covers a kind outside the
    // enumerators.
    case notes::NotesRefusal::Kind::NotSettled:
    case notes::NotesRefusal::Kind::NotStarted: break;
  }
  return "Dravo is still finishing a meeting. Try again in a moment.";
}

void settle_ended_meeting(const SettleHooks& hooks, const dm::MeetingReport& report) {
  const std::string& id = report.meeting_id;
  // Stays null when the hook is not set or opening fails; no_transcript then reports the store as
  // not open.
  std::shared_ptr<dm::MeetingStore> opened;
  if (hooks.meeting_store) {
    auto store = hooks.meeting_store();
    if (store) opened = *store;
    if (!store) {
      log::warn(kTarget, "the meeting's traces could not be stored; its row keeps no sentence",
                {{"meeting_id", id}, {"err", store.error()}});
    } else if (auto stored = (*store)->set_meeting_trace(id, dm::meeting_trace_from(report)); !stored) {
      log::warn(kTarget, "the meeting's trace could not be stored; its row keeps no sentence",
                {{"meeting_id", id}, {"error", stored.error().to_string()}});
    }
  }
  // Runs whether or not the trace was stored, so a store failure does not keep it from the live
  // sink.
  if (hooks.record_trace) hooks.record_trace(dm::meeting_trace_from(report));
  else
    log::warn(kTarget, "no live trace sink this session; the meeting's trace reaches no collector",
              {{"meeting_id", id}});

  if (stopped_by_sleep(report) && hooks.notices)
    hooks.notices->emit_notification(dravo::hotkey::Notice{"", "Dravo: meeting saved",
                                                           std::string(dm::outcome_copy(report.outcomes.back())),
                                                           kSleepClick, "meeting-sleep"});

  if (!hooks.notes_runner) return;
  // Notes written from no transcript would be made up: a meeting without utterances
  // gets no pass, as a regeneration refuses it, and the runner is not touched.
  if (auto refused = no_transcript(opened.get(), id)) {
    log::info(kTarget, "the meeting notes pass was not started", {{"meeting_id", id}, {"refused", *refused}});
    // A row that began owing a pass owes none now: no later tick resumes it.
    if (opened && *refused == kNoUtterances) {
      auto settled = opened->update_meeting(id, [](dm::MeetingRecord& row) {
        // Rows in another notes state are left as they are, so notes already written are not
        // marked as not run.
        if (row.notes == dm::NotesState::Pending) row.notes = dm::NotesState::NotRun;
      });
      if (!settled)
        log::warn(kTarget, "the meeting's notes could not be marked as not written",
                  {{"meeting_id", id}, {"error", settled.error().to_string()}});
    }
    return;
  }
  auto runner = hooks.notes_runner();
  if (!runner) {
    log::warn(kTarget, "the meeting notes pass could not be requested", {{"meeting_id", id}, {"err", runner.error()}});
    return;
  }
  // The condition limits the pass to a complete meeting, so one that ended as interrupted gets
  // none from here. A refusal is logged at info and changes nothing else in this function.
  auto requested = (*runner)->request_if(
      id, dm::NotesScope::Full, [](const dm::MeetingState& s) { return s.kind == dm::MeetingState::Kind::Complete; });
  if (requested) log::info(kTarget, "meeting notes pass started", {{"meeting_id", id}});
  else
    log::info(kTarget, "the meeting notes pass was not started",
              {{"meeting_id", id}, {"refused", requested.error().to_string()}});
}

}  // namespace dravo::app::meeting
