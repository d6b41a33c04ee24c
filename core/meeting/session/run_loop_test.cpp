// The run loop driven turn by turn over a hand-set clock, and the note drain.
#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/meeting/session/session_state.h"
#include "core/meeting/session/session_test_support.h"

namespace dravo::meeting {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr uint64_t kMinute = 60'000;

// Drives a session on the test's own thread by calling `turn` directly, so time moves only when a
// test advances the clock. `session` is declared after `rig` and `clock` and is therefore
// destroyed before them.
struct LoopRig {
  SessionRig rig;
  std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
  rt::Sender<SessionCommand> commands;
  std::optional<detail::Session> session;
  rt::Receiver<SessionEvent> events;

  explicit LoopRig(std::function<void(SessionRig&, MeetingConfig&)> adjust = {}) {
    MeetingConfig config = rig.config(clock);
    config.timings.tick = 0ms;  // a turn never waits for a command
    config.timings.sleep_park = 0ms;
    if (adjust) adjust(rig, config);
    auto [tx, rx] = rt::unbounded_channel<SessionCommand>();
    commands = std::move(tx);
    auto bus = std::make_shared<SessionBus>();
    // Subscribes before `start`, so the events of the start sequence are in the queue too; a test
    // that cares only about later ones calls `taken` first to discard them.
    events = bus->subscribe();
    session.emplace(detail::SessionStartup{std::move(config), std::move(rx), std::make_shared<SealLatch>(), bus, {}});
    EXPECT_TRUE(session->start());
  }
  ~LoopRig() {
    // Skipped when a test has already finished the session and reset it.
    if (session) session->finish();
  }

  // Turns, one every `step` ms, `n` times; false when the loop left.
  bool turns(size_t n, uint64_t step = 1000) {
    for (size_t i = 0; i < n; ++i) {
      // The clock moves before the turn, so after `turns(180)` the last turn has seen 180 s of
      // recording.
      clock->advance(step);
      if (!session->turn()) return false;
    }
    return true;
  }
  // Queues the command and runs one turn without moving the clock. The command is handled at the
  // end of that turn, after the cap and the watchdogs, and takes effect at the time of the turn
  // before.
  bool command(SessionCommand c) {
    (void)commands.try_send(c);
    return session->turn();
  }
  std::vector<SessionEvent> taken() {
    std::vector<SessionEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  // Compares whole outcomes, payload included, so an outcome with another start time or track is
  // not counted.
  size_t count(const MeetingOutcome& o) {
    const auto& all = session->report().outcomes;
    return static_cast<size_t>(std::count(all.begin(), all.end(), o));
  }
};

std::vector<uint64_t> ending_soon(const std::vector<SessionEvent>& events) {
  std::vector<uint64_t> out;
  for (const auto& e : events)
    if (auto* s = std::get_if<SessionEvent::EndingSoon>(&e.event)) out.push_back(s->remaining_ms);
  return out;
}

// Three minutes active, ten paused, then two more active reach the cap of five: 180 s plus 119 s
// is 299 s, and the next turn makes it 300 s and leaves the loop.
TEST(RunLoop, APauseMovesNeitherActiveTimeNorTheCapAndEndingSoonStopsWhilePaused) {
  LoopRig loop([](SessionRig&, MeetingConfig& c) {
    c.timings.duration_cap = std::chrono::minutes(5);
    c.timings.ending_soon_lead = std::chrono::minutes(1);
  });
  ASSERT_TRUE(loop.turns(180));
  ASSERT_TRUE(loop.command(SessionCommand::Pause));
  ASSERT_TRUE(loop.turns(600));  // ten minutes paused
  ASSERT_TRUE(loop.command(SessionCommand::Resume));
  EXPECT_EQ(loop.session->active_ms(), 3 * kMinute);
  ASSERT_TRUE(loop.turns(119));
  EXPECT_FALSE(loop.turns(1));
  EXPECT_EQ(loop.session->stop_cause(), (MeetingOutcome{MeetingOutcome::Completed{CompletionReason::DurationCap}}));
  std::vector<uint64_t> expected;
  // One warning per turn, from 60,000 ms left at 240 s active down to 1,000 ms at 299 s. The turn
  // at 300 s stops at the cap before it could publish a zero.
  for (uint64_t r = kMinute; r >= 1000; r -= 1000) expected.push_back(r);
  EXPECT_EQ(ending_soon(loop.taken()), expected);
}

TEST(RunLoop, AGapOfThirtySecondsBetweenTurnsCountsAsPaused) {
  struct Case {
    uint64_t gap;
    uint64_t active_gain;
  };
  // The two sides of the boundary: one millisecond below it the whole gap is active time, and at
  // it none of the gap is.
  for (Case c : {Case{29'999, 29'999}, Case{30'000, 0}}) {
    SCOPED_TRACE(c.gap);
    LoopRig loop;
    // A first turn gives the gap a tick to be measured from.
    ASSERT_TRUE(loop.turns(1));
    const uint64_t before = loop.session->active_ms();
    ASSERT_TRUE(loop.turns(1, c.gap));
    EXPECT_EQ(loop.session->active_ms() - before, c.active_gain);
  }
}

TEST(RunLoop, ASystemTrackThatNeverDeliversIsSilentOnceAfterTheGrace) {
  LoopRig loop;
  // The payload is the active time since which the track has been silent; it is 0 because the
  // system track never delivered.
  const MeetingOutcome silent{MeetingOutcome::SystemAudioSilent{0}};
  ASSERT_TRUE(loop.turns(59));
  EXPECT_EQ(loop.count(silent), 0u);
  ASSERT_TRUE(loop.turns(1));  // 60 s of recording
  EXPECT_EQ(loop.count(silent), 1u);
  // The condition still holds on these turns, but the outcome already in the report keeps it from
  // being recorded again.
  ASSERT_TRUE(loop.turns(30));
  EXPECT_EQ(loop.count(silent), 1u);
}

// The same 60 s as in the test above, but the permission callback answers false, so the turn that
// finds the silence ends the meeting instead of recording it.
TEST(RunLoop, ASilentSystemTrackWithoutPermissionStopsTheMeeting) {
  LoopRig loop([](SessionRig&, MeetingConfig& c) { c.permission = [] { return false; }; });
  ASSERT_TRUE(loop.turns(59));
  EXPECT_FALSE(loop.turns(1));
  EXPECT_EQ(loop.session->stop_cause(),
            (MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::PermissionRevoked}}}));
}

TEST(RunLoop, ASystemFeedWithoutAStreamLeavesTheMicrophoneFeedRunning) {
  LoopRig loop([](SessionRig& r, MeetingConfig&) { r.model->system_opens = false; });
  // The feed ends on a thread of its own in real time, which the hand-set clock does not control,
  // so the test waits for it before it moves the clock.
  wait_until([&] { return loop.session->slot(1).feed->is_finished(); });
  // Goes past the feed watchdog's budget. The stalled outcome is expected once even though the
  // turns go on after it.
  ASSERT_TRUE(loop.turns(181));
  const MeetingOutcome system{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(SpoolTrack::System)}};
  const MeetingOutcome mic{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(SpoolTrack::Microphone)}};
  EXPECT_EQ(loop.count(system), 1u);
  EXPECT_EQ(loop.count(mic), 0u);
  EXPECT_FALSE(loop.session->slot(0).end_feed->load());
  // An unset flag alone would not prove that the microphone feed still works, so audio is pushed
  // and must reach the model. The log is read under its mutex because the feed fills it from
  // another thread.
  loop.rig.opener->mic().push(8960);
  wait_until([&] {
    std::lock_guard lock(loop.rig.model->log->mu);
    return !loop.rig.model->log->fed.empty();
  });
}

// A repeated pause or resume, or a resume without a pause, must publish no phase. Both sleep
// commands must end with the same cause.
TEST(RunLoop, CommandsPauseResumeAndStop) {
  struct Case {
    std::vector<SessionCommand> commands;
    std::vector<MeetingPhase> phases;
    std::optional<MeetingOutcome> stop;
  };
  const MeetingOutcome stopped{MeetingOutcome::Completed{CompletionReason::Stopped}};
  const MeetingOutcome slept{MeetingOutcome::Completed{CompletionReason::SystemSleep}};
  std::vector<Case> cases = {
      {{SessionCommand::Pause, SessionCommand::Pause, SessionCommand::Resume, SessionCommand::Resume},
       {MeetingPhase::Paused, MeetingPhase::Recording},
       std::nullopt},
      {{SessionCommand::Resume}, {}, std::nullopt},
      {{SessionCommand::StopStopped}, {}, stopped},
      {{SessionCommand::Woke}, {}, slept},
      {{SessionCommand::StopSystemSleep}, {}, slept},
  };
  for (const auto& c : cases) {
    LoopRig loop;
    (void)loop.taken();
    // The result is dropped because the stop commands rightly return false; the stop cause is
    // checked below instead.
    for (auto cmd : c.commands) (void)loop.command(cmd);
    std::vector<MeetingPhase> phases;
    for (const auto& e : loop.taken())
      if (auto* p = std::get_if<SessionEvent::Phase>(&e.event)) phases.push_back(p->phase);
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(loop.session->stop_cause(), c.stop);
  }
}

// Queues all the notes first, so that a single turn has to drain them together. That turn returns
// false because a salvage note sets the stop cause.
TEST(NoteDrain, GapsLossesRepairsAndSalvage) {
  LoopRig loop;
  loop.rig.store->refuse_gaps = true;
  GapEvent gap;
  gap.track = SpoolTrack::System;
  gap.kind = GapKind::ConsumerLoss;
  gap.range = {16000, 32000};
  const auto& inbox = loop.session->inbox();
  inbox.send_blocking(SessionNote{SessionNote::Gaps{SpoolTrack::System, {gap}}});
  for (int i = 0; i < 3; ++i) inbox.send_blocking(SessionNote{SessionNote::ConsumerLoss{SpoolTrack::System, 16000}});
  inbox.send_blocking(SessionNote{SessionNote::SpoolLost{4000}});
  inbox.send_blocking(SessionNote{SessionNote::SpoolLost{9000}});
  inbox.send_blocking(SessionNote{SessionNote::SalvageTranscript{"Me: first\n"}});
  inbox.send_blocking(SessionNote{SessionNote::SalvageTranscript{"Me: second\n"}});
  // Opened before the turn, so that the error logged for the refused gap write is captured.
  log::ScopedCapture logs;
  EXPECT_FALSE(loop.turns(1));

  EXPECT_EQ(loop.rig.store->gap_writes.load(), 2);  // refused once, tried once more
  EXPECT_EQ(logs->events_with("the gap rows could not be written").size(), 1u);
  EXPECT_EQ(loop.session->report().gap_count, 1u);
  size_t gap_events = 0;
  for (const auto& e : loop.taken()) gap_events += std::holds_alternative<SessionEvent::Gap>(e.event);
  EXPECT_EQ(gap_events, 1u);
  // The three consumer losses fold into one outcome of 3 × 16,000 = 48,000 samples, and of the two
  // spool losses only the first, at 4,000 ms, is kept. The storage failure is found in the stop
  // cause, not in this list.
  EXPECT_EQ(loop.session->report().outcomes,
            (std::vector<MeetingOutcome>{{MeetingOutcome::AsrBehind{SpoolTrack::System, 3, 48000}},
                                         {MeetingOutcome::SpoolFailed{4000}}}));
  EXPECT_EQ(loop.session->stop_cause(),
            (MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::StorageFailed}}}));
  // `finish` has to come before `tail`, which gives the final report. The session is then reset so
  // that the rig's destructor does not finish it a second time.
  loop.session->finish();
  auto report = loop.session->tail();
  loop.session.reset();
  // The store writer's last report has the store lacking no line (it was handed none):
  // the refusal told on the way lost nothing, so the meeting does not say it did, and
  // the audio's loss is what it says.
  EXPECT_EQ(report.salvage_transcript, std::nullopt);
  EXPECT_EQ(meeting_copy(report.outcomes), "This meeting's audio could not be recorded, but the transcript is.");
  EXPECT_EQ(loop.rig.row()->state, MeetingState::complete());
}

}  // namespace
}  // namespace dravo::meeting
