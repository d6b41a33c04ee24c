// The recovery pass over a real meeting store and real meeting folders: the final row,
// which meetings it finishes and in what order, its refusals, and what it leaves when
// a meeting cannot be finished.
#include "core/meeting/recovery/recovery.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/recovery/recovery_test_support.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting::recover {
namespace {

namespace fs = std::filesystem;
using testing::CountGuard;
using testing::write_spool;

// Expected ends are written as this start plus audio time. The fixture's clock reads 100000 ms
// later, so an end taken from the clock instead of the audio would not match.
constexpr uint64_t kRecoveryStart = 1'700'000'000'000;

AudioTrackRef at_rest(SpoolTrack track, uint64_t samples) {
  AudioTrackRef r;
  r.track = track;
  r.samples = samples;
  return r;
}

GapEvent paused(SpoolTrack track, uint64_t start, uint64_t end) {
  GapEvent g;
  g.track = track;
  g.kind = GapKind::Paused;
  g.range = {start, end};
  return g;
}

// Sixteen samples make one millisecond, so 90000 samples are 5625 ms and 96000 are 6000 ms. The
// end follows the longest track, while the duration is the greatest time a track has left once its
// own paused gaps are taken off.
TEST(FinalRow, FromTheAudioAtRestAndThePausedGaps) {
  MeetingRecord recording = meeting::testing::row("M", kRecoveryStart);
  MeetingRecord sealed_done = recording;
  sealed_done.state = MeetingState::sealed(CompletionReason::DurationCap);
  // Both values differ from the 6000 ms the audio would give, so the case can tell a kept end and
  // duration from recomputed ones.
  sealed_done.ended_at_unix_ms = kRecoveryStart + 4000;
  sealed_done.duration_ms = 3000;
  MeetingRecord sealed_cut = recording;
  sealed_cut.state = MeetingState::sealed(InterruptReason{InterruptReason::Kind::AsrUnavailable});
  const auto crash = MeetingState::interrupted(InterruptReason{});
  const std::vector<AudioTrackRef> both = {at_rest(SpoolTrack::Microphone, 90000), at_rest(SpoolTrack::System, 96000)};
  struct Case {
    const char* name;
    MeetingRecord row;
    std::vector<AudioTrackRef> tracks;
    std::vector<GapEvent> gaps;
    FinalRow final;
  };
  // In the first paused case the system track keeps 96000 - 16000 = 80000 samples, 5000 ms, so the
  // microphone's 5625 ms wins. In the second the gap is cut at 96000 and takes 6000 samples,
  // leaving 90000, again 5625 ms. Taken uncut it would remove 30000 and leave 4125 ms, and the
  // microphone's 5000 ms would win instead.
  const Case cases[] = {
      {"recording", recording, both, {}, {crash, kRecoveryStart + 6000, 6000}},
      {"a paused gap on the system track",
       recording,
       both,
       {paused(SpoolTrack::System, 16000, 32000)},
       {crash, kRecoveryStart + 6000, 5625}},
      {"a paused gap past its track's end counts to the end",
       recording,
       {at_rest(SpoolTrack::Microphone, 80000), at_rest(SpoolTrack::System, 96000)},
       {paused(SpoolTrack::System, 90000, 120000)},
       {crash, kRecoveryStart + 6000, 5625}},
      {"other gaps are not paused time",
       recording,
       both,
       {GapEvent{SpoolTrack::System, GapKind::CaptureLoss, {0, 96000}, true, {}, 0}},
       {crash, kRecoveryStart + 6000, 6000}},
      {"sealed completed with its end keeps it",
       sealed_done,
       both,
       {},
       {MeetingState::complete(), kRecoveryStart + 4000, 3000}},
      {"sealed interrupted without an end",
       sealed_cut,
       both,
       {},
       {MeetingState::interrupted(InterruptReason{InterruptReason::Kind::AsrUnavailable}), kRecoveryStart + 6000,
        6000}},
      {"no track at rest", recording, {}, {}, {crash, kRecoveryStart, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(final_row(c.row, c.tracks, c.gaps), c.final);
  }
}

// Members are destroyed in reverse order, so the fixture lets go of its store before the temporary
// folder beneath it is removed. Keep the folder declared first.
struct PassFixture {
  lmdb::testing::TempDir dir;
  std::shared_ptr<LmdbMeetingStore> store{meeting::testing::open_store(dir.path()).release()};
  std::shared_ptr<asr::AsrLifecycle> asr = testing::engine_lifecycle();
  // Some cases raise these process-wide counts and never lower them; the guards put back the
  // values found when the fixture was built.
  CountGuard meetings{capture::MEETING_ACTIVE}, dictations{capture::DICTATION_ACTIVE};

  // A meeting left "recording" with both spools.
  std::string unfinished(uint64_t at, uint64_t mic = 90000, uint64_t system = 96000,
                         MeetingState state = MeetingState::recording()) {
    const std::string id = meeting::testing::id_at(at);
    auto row = meeting::testing::row(id, kRecoveryStart + at);
    // The offset goes into both the id and the start time, so a larger one means a newer meeting.
    row.state = state;
    // An EXPECT, because a fatal ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(store->insert_meeting(row));
    write_spool(dir.path() / id, SpoolTrack::Microphone, mic);
    write_spool(dir.path() / id, SpoolTrack::System, system);
    return id;
  }
  RecoveryInputs inputs(MeetingStore* over = nullptr) {
    RecoveryInputs in;
    // With an empty owner, this shared_ptr constructor gives a pointer that is not null but owns
    // nothing. A store on the test's stack can be passed this way without being deleted, and it
    // must outlive the inputs.
    in.store = over ? std::shared_ptr<MeetingStore>(std::shared_ptr<MeetingStore>{}, over) : store;
    in.asr = asr;
    in.dictation_busy = [] { return false; };
    in.now_unix_ms = [] { return kRecoveryStart + 100000; };
    return in;
  }
  MeetingRecord row(const std::string& id) {
    auto r = store->meeting(id);
    EXPECT_TRUE(r && *r);
    // A failed read or an absent row is reported above and then gives a default record, so the
    // caller's comparisons run without dereferencing nothing.
    return r && *r ? **r : MeetingRecord{};
  }
};

TEST(RecoverUnfinished, NothingUnfinishedDoesNothing) {
  PassFixture f;
  auto done = meeting::testing::row(meeting::testing::id_at(1), kRecoveryStart);
  done.state = MeetingState::complete();
  ASSERT_TRUE(f.store->insert_meeting(done));
  log::ScopedCapture logs;
  auto reports = recover_unfinished(f.inputs());
  ASSERT_TRUE(reports);
  EXPECT_TRUE(reports->empty());
  // The comparison is strict, so an event at Info itself fails the test: an idle pass must not
  // announce anything.
  for (const auto& e : logs->events()) EXPECT_GT(e.level, log::Level::Info) << e.message;
  EXPECT_FALSE(RECOVERY_RUNNING.load());
}

// The older meeting is inserted first, so the expected order cannot come from insertion order. One
// meeting was cut off while recording and the other was already sealed, which shows both kinds of
// final state in one pass.
TEST(RecoverUnfinished, FinishesEveryMeetingNewestFirst) {
  PassFixture f;
  const std::string older = f.unfinished(1);
  const std::string newer = f.unfinished(2, 16000, 32000, MeetingState::sealed(CompletionReason::SystemSleep));
  log::ScopedCapture logs;
  auto reports = recover_unfinished(f.inputs());
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[0].meeting_id, newer);
  EXPECT_EQ((*reports)[1].meeting_id, older);
  auto told = logs->events_with("unfinished meetings were finished");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].field("meetings"), "2");

  const auto& crashed = (*reports)[1];
  EXPECT_EQ(crashed.outcomes, (std::vector<MeetingOutcome>{{MeetingOutcome::Interrupted{InterruptReason{}}}}));
  // The 1 is the offset this meeting was created with; 6000 ms is its longer track, 96000 / 16.
  EXPECT_EQ(crashed.ended_at_unix_ms, kRecoveryStart + 1 + 6000);
  EXPECT_EQ(crashed.duration_ms, 6000u);
  EXPECT_EQ(crashed.tracks.size(), 2u);
  const auto stored = f.row(older);
  EXPECT_EQ(stored.state, MeetingState::interrupted(InterruptReason{}));
  EXPECT_EQ(stored.duration_ms, 6000u);
  EXPECT_EQ(stored.tracks, crashed.tracks);
  // Finishing leaves the compressed track in the folder and removes the raw spool it was made
  // from.
  EXPECT_TRUE(fs::exists(f.dir.path() / older / "system.flac"));
  EXPECT_FALSE(fs::exists(f.dir.path() / older / "system.pcm16"));

  EXPECT_EQ((*reports)[0].outcomes,
            (std::vector<MeetingOutcome>{{MeetingOutcome::Completed{CompletionReason::SystemSleep}}}));
  // A sealed reason survives only in the report's outcome; the stored state is plainly complete.
  EXPECT_EQ(f.row(newer).state, MeetingState::complete());
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  EXPECT_FALSE(RECOVERY_RUNNING.load());

  // Finished once: the next pass finds nothing.
  auto again = recover_unfinished(f.inputs());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(RecoverUnfinished, RefusesWhileSomethingElseRuns) {
  struct Case {
    const char* name;
    // Runs after the inputs are built and just before the pass, so a case can change either the
    // fixture's shared state or the inputs themselves.
    std::function<void(PassFixture&, RecoveryInputs&)> given;
    Refusal refusal;
  };
  const Case cases[] = {
      {"a removal of all data",
       [](PassFixture&, RecoveryInputs& in) { in.gate = [] { return std::optional(Refusal::Wiping); }; },
       Refusal::Wiping},
      {"a meeting capture", [](PassFixture&, RecoveryInputs&) { capture::MEETING_ACTIVE.store(1); },
       Refusal::AnotherMeeting},
      {"a dictation capture", [](PassFixture&, RecoveryInputs&) { capture::DICTATION_ACTIVE.store(1); },
       Refusal::DictationInFlight},
      {"a dictation in flight", [](PassFixture&, RecoveryInputs& in) { in.dictation_busy = [] { return true; }; },
       Refusal::DictationInFlight},
      {"a standalone streaming engine",
       [](PassFixture& f, RecoveryInputs&) { f.asr->streaming_owns_residency()->store(true); }, Refusal::AsrBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case restores the counts the previous case raised; otherwise the
    // meeting capture case would make the later ones refuse for its reason.
    PassFixture f;
    const std::string id = f.unfinished(1);
    auto in = f.inputs();
    c.given(f, in);
    // Read after the case is set up: the meeting capture case has put 1 here itself, and a refusal
    // must leave that 1 standing, not reset it to 0.
    const uint64_t raised = capture::MEETING_ACTIVE.load();
    auto r = recover_unfinished(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
    EXPECT_EQ(f.row(id).state, MeetingState::recording());
    EXPECT_EQ(capture::MEETING_ACTIVE.load(), raised);  // nothing of ours left raised
    EXPECT_FALSE(RECOVERY_RUNNING.load());
    // In the engine case the test set this flag itself, so only the other refusals can show that
    // the pass left it down.
    if (c.refusal != Refusal::AsrBusy) {
      EXPECT_FALSE(f.asr->streaming_owns_residency()->load());
    }
  }
}

// A pass that finds another running is no refusal: it succeeds with an empty list and leaves the
// row as it was.
TEST(RecoverUnfinished, ASecondPassWhileOneRunsDoesNothing) {
  PassFixture f;
  const std::string id = f.unfinished(1);
  RECOVERY_RUNNING.store(true);
  auto r = recover_unfinished(f.inputs());
  // Lowered before the first ASSERT, which would return early on failure and leave the
  // process-wide flag raised for later tests.
  RECOVERY_RUNNING.store(false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(f.row(id).state, MeetingState::recording());
}

TEST(RecoverUnfinished, AMeetingThatCannotBeFinishedWaitsForTheNextTick) {
  PassFixture f;
  const std::string id = f.unfinished(1);
  testing::FaultyStore faulty(*f.store);
  faulty.fail_update = true;
  log::ScopedCapture logs;
  auto r = recover_unfinished(f.inputs(&faulty));
  // One meeting's failure does not fail the pass. It is left out of the reports, and the closing
  // message still appears with a count of 0.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(f.row(id).state, MeetingState::recording());
  auto warned = logs->events_with("an unfinished meeting could not be finished; the next idle tick tries again");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(logs->events_with("unfinished meetings were finished")[0].field("meetings"), "0");

  // The row still says recording, so a pass over the real store picks it up again and finishes it.
  auto next = recover_unfinished(f.inputs());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), 1u);
  EXPECT_EQ(f.row(id).state, MeetingState::interrupted(InterruptReason{}));
}

// The store throws in the middle of a meeting, past any error result the pass could handle. The
// running flag, the meeting count and the engine's residency flag must all come down while the
// exception unwinds.
TEST(RecoverUnfinished, AnExceptionReleasesWhatThePassHeld) {
  PassFixture f;
  f.unfinished(1);
  testing::FaultyStore faulty(*f.store);
  faulty.throw_on_gaps = true;
  EXPECT_THROW((void)recover_unfinished(f.inputs(&faulty)), std::runtime_error);
  EXPECT_FALSE(RECOVERY_RUNNING.load());
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  EXPECT_FALSE(f.asr->streaming_owns_residency()->load());
}

TEST(RecoverUnfinished, ARowThatDoesNotDecodeKeepsNoOtherMeetingUnfinished) {
  PassFixture f;
  const std::string good = f.unfinished(1);
  // The broken row belongs to the newer meeting, so in newest-first order it stands ahead of the
  // good one.
  const std::string bad = f.unfinished(2);
  // The store is closed before the raw write, because LMDB does not allow one process to have the
  // same environment open twice.
  f.store.reset();
  meeting::testing::put_raw(f.dir.path(), "meetings", bad, "{");
  f.store.reset(meeting::testing::open_store(f.dir.path()).release());
  ASSERT_FALSE(f.store->list_meetings());  // the store's own listing fails on it
  log::ScopedCapture logs;
  auto r = recover_unfinished(f.inputs());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].meeting_id, good);
  EXPECT_FALSE(logs->events_with("a meeting row does not decode; passing it over").empty());
}

// No spool is written, so there is no audio to measure: the end falls back to the start and the
// duration to zero, and the meeting still gets a report. The 5 is only in the id, not in the start
// time.
TEST(RecoverUnfinished, NoTrackAtRestEndsAtTheStart) {
  PassFixture f;
  const std::string id = meeting::testing::id_at(5);
  ASSERT_TRUE(f.store->insert_meeting(meeting::testing::row(id, kRecoveryStart)));
  auto r = recover_unfinished(f.inputs());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ended_at_unix_ms, kRecoveryStart);
  EXPECT_EQ((*r)[0].duration_ms, 0u);
  EXPECT_TRUE((*r)[0].tracks.empty());
}

}  // namespace
}  // namespace dravo::meeting::recover
