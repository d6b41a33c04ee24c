// A meeting's end and its notes requests: `settle_ended_meeting` (the trace onto the
// meeting's row, the trace to the trace sinks, the sleep notice, the notes pass
// requested for a meeting with a transcript: each step independent, each failure
// logged), the pass that only reports
// a planning failure (`FailedNotesPass`), the planning failure texts and the texts of a
// refused notes regeneration.
//
// Runs on the caller's thread (the meeting's event forwarder); holds no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/hotkey/neighbours.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/notes/job.h"
#include "core/meeting/report/outcomes.h"
#include "core/meeting/store/notes.h"

namespace dravo::app::meeting {

struct PlanningFailure {
  std::string sentence;
  std::string_view reason;
  bool operator==(const PlanningFailure&) const = default;
};
// The local runtime's planning failure code as the user and the report see it.
PlanningFailure planning_failure(uint8_t code);

// A pass that was never planned: it reports its failure at once and reads nothing.
class FailedNotesPass final : public dravo::meeting::notes::NotesPassRun {
 public:
  FailedNotesPass(std::string sentence, std::string_view reason, uint8_t backend)
      : sentence_(std::move(sentence)), reason_(reason), backend_(backend) {}

  dravo::meeting::notes::NotesResultOf<dravo::meeting::notes::NotesResult> run_over(
      const std::vector<dravo::meeting::Utterance>&, const std::vector<dravo::meeting::SpeakerAssignment>&,
      dravo::meeting::notes::CancelFlag) override {
    return Err(dravo::meeting::notes::NotesFailure::runtime(sentence_, reason_));
  }
  dravo::meeting::notes::NotesUsage usage() const override { return {}; }
  std::optional<dravo::meeting::NotesRoute> route() const override { return std::nullopt; }
  uint8_t backend() const override { return backend_; }
  uint8_t local_profile() const override { return 255; }

 private:
  std::string sentence_;
  std::string_view reason_;
  uint8_t backend_;
};

// The user's sentence for a refused regeneration; the refusal is logged.
std::string regeneration_refused(const std::string& meeting_id, const dravo::meeting::notes::NotesRefusal& refusal);

// What the end-of-meeting work reaches; empty hooks skip their step (with its log line).
struct SettleHooks {
  // Stores the meeting's trace on its row; the error text when the store cannot be opened
  // (`store_open_failed`) or the write fails.
  std::function<Result<std::shared_ptr<dravo::meeting::MeetingStore>, std::string>()> meeting_store;
  // The dictation state's swappable trace sink; none without a dictation state.
  std::function<void(const dravo::meeting::MeetingTrace&)> record_trace;
  std::shared_ptr<dravo::hotkey::Notifier> notices;
  std::function<Result<std::shared_ptr<dravo::meeting::notes::NotesRunner>, std::string>()> notes_runner;
};

void settle_ended_meeting(const SettleHooks& hooks, const dravo::meeting::MeetingReport& report);

}  // namespace dravo::app::meeting
