/*
 * Checks the coordinator's transitions one event at a time, then its two closing operations and
 * the process-wide dictation count. A helper brings a fresh coordinator into the wanted state
 * through real events, so each case starts from a state that handle_event itself can reach. The
 * count is shared by the whole process, so the tests compare it with a reading taken at their
 * start and not with zero.
 */
#include "core/hotkey/coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace dravo::hotkey {
namespace {

using A = CoordinatorAction;
using E = HotkeyEdge;
using R = HotkeyRole;
using S = CoordinatorState;

// The first field, the epoch, stays empty because the coordinator looks only at role and edge.
HotkeyEvent ev(R role, E edge) { return HotkeyEvent{std::nullopt, Clock::now(), role, edge}; }

// Drives a coordinator into `from` with `trigger` as the starting role.
std::unique_ptr<Coordinator> at(S from, bool toggle, R trigger = R::Dictate) {
  auto c = std::make_unique<Coordinator>(toggle);
  if (from == S::Idle) return c;
  EXPECT_EQ(c->handle_event(ev(trigger, E::Pressed)), A::StartCapture);
  // Ended is used to reach processing because it stops a recording with toggle on or off, so one
  // path serves both modes.
  if (from == S::Processing) {
    EXPECT_EQ(c->handle_event(ev(trigger, E::Ended)), A::StopCapture);
  }
  EXPECT_EQ(c->state(), from);
  return c;
}

// One event and its expected outcome. The trigger is no column: a row that starts in recording was
// started by Dictate, so a Markdown edge there comes from a role that did not start the recording.
struct Row {
  S from;
  bool toggle;
  R role;
  E edge;
  A action;
  S to;
};

TEST(Coordinator, EveryRowOfTheTable) {
  // Rows that differ only in the toggle flag show its effect: a Dictate press while recording
  // gives StopCapture with true and None with false, and a release gives the opposite.
  const std::vector<Row> rows = {
      // Cancel role, whatever the trigger.
      {S::Recording, false, R::Cancel, E::Pressed, A::CancelCapture, S::Idle},
      {S::Recording, true, R::Cancel, E::Cancelled, A::CancelCapture, S::Idle},
      {S::Recording, false, R::Cancel, E::Released, A::None, S::Recording},
      {S::Recording, false, R::Cancel, E::Ended, A::None, S::Recording},
      {S::Idle, false, R::Cancel, E::Pressed, A::None, S::Idle},
      {S::Processing, false, R::Cancel, E::Pressed, A::None, S::Processing},
      // Idle.
      {S::Idle, false, R::Dictate, E::Pressed, A::StartCapture, S::Recording},
      {S::Idle, true, R::Markdown, E::Pressed, A::StartCapture, S::Recording},
      {S::Idle, false, R::Dictate, E::Released, A::None, S::Idle},
      {S::Idle, false, R::Dictate, E::Cancelled, A::None, S::Idle},
      {S::Idle, false, R::Dictate, E::Ended, A::None, S::Idle},
      // Recording, started by Dictate.
      {S::Recording, true, R::Dictate, E::Pressed, A::StopCapture, S::Processing},
      {S::Recording, false, R::Dictate, E::Pressed, A::None, S::Recording},
      {S::Recording, true, R::Markdown, E::Pressed, A::None, S::Recording},
      {S::Recording, false, R::Dictate, E::Released, A::StopCapture, S::Processing},
      {S::Recording, true, R::Dictate, E::Released, A::None, S::Recording},
      {S::Recording, false, R::Markdown, E::Released, A::None, S::Recording},
      {S::Recording, true, R::Dictate, E::Cancelled, A::CancelCapture, S::Idle},
      {S::Recording, true, R::Dictate, E::Ended, A::StopCapture, S::Processing},
      {S::Recording, false, R::Markdown, E::Cancelled, A::None, S::Recording},
      {S::Recording, false, R::Markdown, E::Ended, A::None, S::Recording},
      // Processing ignores everything.
      {S::Processing, true, R::Dictate, E::Pressed, A::None, S::Processing},
      {S::Processing, false, R::Dictate, E::Released, A::None, S::Processing},
      {S::Processing, false, R::Markdown, E::Cancelled, A::None, S::Processing},
      {S::Processing, false, R::Dictate, E::Ended, A::None, S::Processing},
  };
  const uint64_t before = crash_report::activity::dictations_in_progress();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(i);
    {
      // The inner scope destroys the coordinator before the count is read again, so a row that
      // ends in recording or processing must also give its guard back.
      auto c = at(r.from, r.toggle);
      EXPECT_EQ(c->handle_event(ev(r.role, r.edge)), r.action);
      EXPECT_EQ(c->state(), r.to);
      // Idle exactly when no trigger and no guard.
      EXPECT_EQ(c->state() == S::Idle, !c->trigger().has_value());
      EXPECT_EQ(c->state() == S::Idle, !c->holds_activity());
    }
    EXPECT_EQ(crash_report::activity::dictations_in_progress(), before);
  }
}

// Calls each closing operation first in the state where it must do nothing, then in the state
// where it acts.
TEST(Coordinator, ClosingOperationsOnlyActInTheirState) {
  const uint64_t before = crash_report::activity::dictations_in_progress();
  auto c = at(S::Recording, true);
  EXPECT_EQ(crash_report::activity::dictations_in_progress(), before + 1);
  // Wrong state on purpose: the recording must survive a call meant for processing.
  c->finish_processing();
  EXPECT_EQ(c->state(), S::Recording);
  c->start_capture_failed();
  EXPECT_EQ(c->state(), S::Idle);
  EXPECT_EQ(crash_report::activity::dictations_in_progress(), before);

  c = at(S::Processing, true, R::Markdown);
  EXPECT_EQ(c->trigger(), R::Markdown);
  c->start_capture_failed();
  EXPECT_EQ(c->state(), S::Processing);
  // A press during processing is dropped and not queued, so after finish_processing the state is
  // idle until another press arrives.
  EXPECT_EQ(c->handle_event(ev(R::Markdown, E::Pressed)), A::None);
  c->finish_processing();
  EXPECT_EQ(c->state(), S::Idle);
  EXPECT_EQ(crash_report::activity::dictations_in_progress(), before);
  EXPECT_EQ(c->handle_event(ev(R::Dictate, E::Pressed)), A::StartCapture);
  // The old Markdown trigger must not leak into the next dictation.
  EXPECT_EQ(c->trigger(), R::Dictate);
}

TEST(Coordinator, OneDictationRaisesTheCounterOnceThroughRecordingAndProcessing) {
  const uint64_t before = crash_report::activity::dictations_in_progress();
  {
    auto c = at(S::Processing, false);
    // Entering recording and entering processing both ask for the guard, yet the count rises by
    // one and not by two.
    EXPECT_EQ(crash_report::activity::dictations_in_progress(), before + 1);
    EXPECT_EQ(crash_report::activity::current_capability(), crash_report::activity::Capability::Dictation);
    // The count is read while the coordinator still exists, which shows that finishing releases
    // the guard, not only destruction.
    c->finish_processing();
    EXPECT_EQ(crash_report::activity::dictations_in_progress(), before);
  }
  EXPECT_EQ(crash_report::activity::dictations_in_progress(), before);
}

}  // namespace
}  // namespace dravo::hotkey
