// Meetings recorded in dravo-app under scripts/with-services: the generated streaming
// model as the meeting speech model, the tiny model on the placed llama-server as the
// local notes model. The meeting shortcut starts a meeting, espeak-ng speech goes into
// the virtual microphone and to the speakers (the system track), the shortcut stops it,
// and the notes are written in the application; after quitting, the stored meeting has
// its lines and notes. A sleep announced by a fake logind stops a meeting too, with the
// "Dravo: meeting saved" notice after the wake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/notice_watch_test_support.h"
#include "power/fake_logind_client.h"

// Last: it brings the X11 headers.
#include "app/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::wait_for;
using testing::MeetingRun;
using testing::services_and_models;

TEST(MeetingApp, TheShortcutRecordsAMeetingWhoseNotesTheApplicationWrites) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  MeetingRun run;
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(wait_for(10s, [&] { return !run.logged("meeting shortcut is not registered"); }));

  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] { return run.logged("meeting started"); })) << file_text(run.log);
  run.speak_on_both_tracks();
  run.press_chord();
  ASSERT_TRUE(wait_for(30s, [&] { return run.logged("meeting stop requested"); })) << file_text(run.log);
  ASSERT_TRUE(wait_for(60s, [&] { return run.logged("meeting notes pass started"); })) << file_text(run.log);
  // The pass ends with the row's notes stored; the store is read after the quit.
  ASSERT_TRUE(wait_for(180s, [&] { return run.logged("meeting notes pass finished"); })) << file_text(run.log);
  EXPECT_TRUE(run.logged("local-LLM sidecar ready")) << file_text(run.log);
  run.stop();

  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  const meeting::MeetingRecord& row = rows[0];
  EXPECT_EQ(row.state.kind, meeting::MeetingState::Kind::Complete) << file_text(run.log);
  EXPECT_GT(run.lines_of(row.id), 0u) << file_text(run.log);
  EXPECT_EQ(row.notes, meeting::NotesState::Written) << file_text(run.log);
}

TEST(MeetingApp, ASleepStopsTheMeetingAndSaysItWasSaved) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
  power::testing::FakeLogind logind(DRAVO_FAKE_LOGIND);
  ASSERT_TRUE(logind.ok()) << logind.error();
  MeetingRun run;
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  ASSERT_TRUE(power::testing::eventually([&] { return logind.inhibitors().held == 1; })) << file_text(run.log);

  run.press_chord();
  ASSERT_TRUE(wait_for(20s, [&] { return run.logged("meeting started"); })) << file_text(run.log);
  run.speak_on_both_tracks();
  logind.announce(true);
  // The row is sealed before the sleep goes; the meeting finishes after the wake.
  EXPECT_TRUE(power::testing::eventually([&] { return logind.inhibitors().held == 0; })) << file_text(run.log);
  EXPECT_TRUE(run.logged("the computer is going to sleep")) << file_text(run.log);
  logind.announce(false);
  EXPECT_TRUE(wait_for(30s, [&] { return notices.text().find("Dravo: meeting saved") != std::string::npos; }))
      << notices.text() << file_text(run.log);
  EXPECT_NE(notices.text().find("Your meeting stopped and was saved when your computer went to sleep."),
            std::string::npos) << notices.text();
  EXPECT_TRUE(wait_for(180s, [&] { return run.logged("meeting notes pass finished"); })) << file_text(run.log);
  run.stop();

  const auto rows = run.meetings();
  ASSERT_EQ(rows.size(), 1u) << file_text(run.log);
  EXPECT_EQ(rows[0].state.kind, meeting::MeetingState::Kind::Complete) << file_text(run.log);
}

}  // namespace
}  // namespace dravo::app
