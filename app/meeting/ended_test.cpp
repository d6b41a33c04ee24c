#include "app/meeting/ended.h"

#include <gtest/gtest.h>

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;
namespace notes = dravo::meeting::notes;

TEST(PlanningFailure, CodesToReasonsAndSentences) {
  const std::tuple<uint8_t, std::string_view, std::string> cases[] = {
      {0, "runtime_missing", "On-device notes aren't available on this computer."},
      {1, "model_missing", "The on-device model for meeting notes has not been downloaded."},
      {2, "spawn_failed", "The on-device model could not start: spawn_failed"},
      {8, "artifact_corrupt", "The on-device model could not start: artifact_corrupt"},
      {9, "download_failed", "The on-device model could not start: download_failed"},
      {12, "download_failed", "The on-device model could not start: download_failed"},
  };
  for (auto& [code, reason, sentence] : cases) EXPECT_EQ(planning_failure(code), (PlanningFailure{sentence, reason})) << int(code);
}

TEST(FailedNotesPass, ReportsItsFailureWithoutReading) {
  FailedNotesPass pass("no key is stored", "hosted_key_missing", 1);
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
  EXPECT_EQ(regeneration_refused("m", {K::AlreadyRunning, "x", ""}), "A notes pass is already running. Try again in a moment.");
  EXPECT_EQ(regeneration_refused("m", {K::CaptureInFlight, "", ""}), "A recording is in progress. Try again in a moment.");
  EXPECT_EQ(regeneration_refused("m", {K::NotSettled, "", ""}), "Dravo is still finishing a meeting. Try again in a moment.");
}

TEST(SettleEndedMeeting, SleepNoticeOnlyForAMeetingStoppedBySleep) {
  struct Notices : dravo::hotkey::Notifier {
    std::vector<dravo::hotkey::Notice> got;
    void emit_notification(dravo::hotkey::Notice n) override { got.push_back(std::move(n)); }
  };
  for (auto reason : {dm::CompletionReason::SystemSleep, dm::CompletionReason::Stopped}) {
    auto notices = std::make_shared<Notices>();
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
    EXPECT_EQ(notices->got[0].body, std::string(dm::outcome_copy(report.outcomes.back())));
    EXPECT_EQ(notices->got[0].click_action, 5);
    EXPECT_EQ(notices->got[0].code, "meeting-sleep");
  }
}

}  // namespace
}  // namespace dravo::app::meeting
