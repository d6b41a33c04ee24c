/*
 * Tests the texts and the settling work around a meeting's end. The first tests compare failure
 * codes, a failed pass and refused regenerations with their exact wording. The settling tests fill
 * in just the hooks they need and look at the effects: notices sent, runner requests, log events
 * and the notes state on the stored row. The last one uses a real store in a temporary directory,
 * because the refusal depends on the meeting's stored utterances.
 */
#include "app/meeting/ended.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
namespace notes = dravo::meeting::notes;

TEST(PlanningFailure, CodesToReasonsAndSentences) {
  // Codes 0 and 1 have sentences of their own, while the others listed append the reason to a
  // common opening. Codes 9 and 12 share one reason, so the mapping is not one to one.
  const std::tuple<uint8_t, std::string_view, std::string> cases[] = {
      {0, "runtime_missing", "On-device notes aren't available on this computer."},
      {1, "model_missing", "The on-device model for meeting notes has not been downloaded."},
      {2, "spawn_failed", "The on-device model could not start: spawn_failed"},
      {8, "artifact_corrupt", "The on-device model could not start: artifact_corrupt"},
      {9, "download_failed", "The on-device model could not start: download_failed"},
      {12, "download_failed", "The on-device model could not start: download_failed"},
  };
  for (auto& [code, reason, sentence] : cases)
    EXPECT_EQ(planning_failure(code), (PlanningFailure{sentence, reason})) << int(code);
}

TEST(FailedNotesPass, ReportsItsFailureWithoutReading) {
  FailedNotesPass pass("no key is stored", "hosted_key_missing", 1);
  // A null cancel flag and empty inputs are enough, because the pass returns its stored failure
  // without touching its arguments.
  auto ran = pass.run_over({}, {}, nullptr);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code(), "hosted_key_missing");
  EXPECT_EQ(ran.error().message(), "no key is stored");
  EXPECT_EQ(pass.backend(), 1);
  EXPECT_EQ(pass.local_profile(), 255);
  EXPECT_EQ(pass.usage(), notes::NotesUsage{});
}

TEST(RegenerationRefused, OneSentencePerRefusal) {
  using K = notes::NotesRefusal::Kind;
  // The refusal carries an extra text here, and the sentence must come out without it.
  EXPECT_EQ(regeneration_refused("m", {K::AlreadyRunning, "x", ""}),
            "A notes pass is already running. Try again in a moment.");
  EXPECT_EQ(regeneration_refused("m", {K::CaptureInFlight, "", ""}),
            "A recording is in progress. Try again in a moment.");
  EXPECT_EQ(regeneration_refused("m", {K::NotSettled, "", ""}),
            "Dravo is still finishing a meeting. Try again in a moment.");
}

TEST(SettleEndedMeeting, SleepNoticeOnlyForAMeetingStoppedBySleep) {
  struct Notices : dravo::hotkey::Notifier {
    std::vector<dravo::hotkey::Notice> got;
    void emit_notification(dravo::hotkey::Notice n) override { got.push_back(std::move(n)); }
  };
  for (auto reason : {dm::CompletionReason::SystemSleep, dm::CompletionReason::Stopped}) {
    auto notices = std::make_shared<Notices>();
    // The other hooks stay empty, so their steps are skipped and the notice is the one effect to
    // observe.
    SettleHooks hooks;
    hooks.notices = notices;
    dm::MeetingReport report;
    report.meeting_id = "m";
    report.outcomes = {dm::MeetingOutcome{dm::MeetingOutcome::Completed{reason}}};
    settle_ended_meeting(hooks, report);
    if (reason == dm::CompletionReason::Stopped) {
      EXPECT_TRUE(notices->got.empty());
      continue;
    }
    ASSERT_EQ(notices->got.size(), 1u);
    EXPECT_EQ(notices->got[0].title, "Dravo: meeting saved");
    // The body is compared with the outcome's own copy, so rewording that copy does not break this
    // test.
    EXPECT_EQ(notices->got[0].body, std::string(dm::outcome_copy(report.outcomes.back())));
    EXPECT_EQ(notices->got[0].click_action, 5);
    EXPECT_EQ(notices->got[0].code, "meeting-sleep");
  }
}

// Notes from no transcript would be made up: the after-stop request refuses a meeting
// without utterances, as a regeneration does, before it asks for the notes runner.
TEST(SettleEndedMeeting, AMeetingWithoutUtterancesIsRefusedBeforeTheRunnerIsAsked) {
  lmdb::testing::TempDir dir;
  std::shared_ptr<dm::MeetingStore> store = dm::testing::open_store(dir.path());
  ASSERT_TRUE(store);
  // The two meetings start 100 seconds apart, which gives them different ids in the same store.
  const std::string silent = dm::testing::id_at(1'700'000'000'000), spoken = dm::testing::id_at(1'700'000'100'000);
  // Both rows begin owing a notes pass, as a meeting does when its notes writer is ready.
  for (const auto& id : {silent, spoken}) {
    dm::MeetingRecord row = dm::testing::row(id, 1'700'000'000'000);
    row.notes = dm::NotesState::Pending;
    ASSERT_TRUE(store->insert_meeting(row));
  }
  // One utterance is the difference that matters between the two meetings: it makes the spoken one
  // eligible for a notes pass.
  ASSERT_TRUE(store->write_utterance_batch(
      {dm::testing::utterance(spoken, 1, dm::SpoolTrack::Microphone, {0, 16'000}, "send the report")}));

  int asked = 0;
  SettleHooks hooks;
  hooks.meeting_store = [store]() -> Result<std::shared_ptr<dm::MeetingStore>, std::string> { return store; };
  hooks.record_trace = [](const dm::MeetingTrace&) {};
  // Counting the calls shows whether settling got as far as the runner. The error it returns keeps
  // a real pass from starting.
  hooks.notes_runner = [&asked]() -> Result<std::shared_ptr<notes::NotesRunner>, std::string> {
    ++asked;
    return Err(std::string("no runner in this test"));
  };
  const std::pair<std::string, int> cases[] = {{silent, 0}, {spoken, 1}};
  for (const auto& [id, runner_asked] : cases) {
    // A new capture for each case keeps the first meeting's refusal out of the second one's log.
    log::ScopedCapture logs{log::Level::Info};
    asked = 0;
    dm::MeetingReport report;
    report.meeting_id = id;
    report.outcomes = {dm::MeetingOutcome{dm::MeetingOutcome::Completed{dm::CompletionReason::Stopped}}};
    settle_ended_meeting(hooks, report);
    EXPECT_EQ(asked, runner_asked) << id;
    const auto refused = logs->events_with("the meeting notes pass was not started");
    if (runner_asked) {
      EXPECT_TRUE(refused.empty()) << id;
      // The runner was asked and failed, yet the row still owes its notes: a runner that cannot be
      // had does not clear the pending state.
      EXPECT_EQ(store->meeting(id).value()->notes, dm::NotesState::Pending);
      continue;
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].target, "dravo_app::meeting");
    EXPECT_EQ(refused[0].field("refused"), "\"the meeting has no utterances\"");
    // The refusal also settles the row, which began as Pending, so the silent meeting no longer
    // waits for notes that will not come.
    EXPECT_EQ(store->meeting(id).value()->notes, dm::NotesState::NotRun);
  }
}

}  // namespace
}  // namespace dravo::app::meeting
