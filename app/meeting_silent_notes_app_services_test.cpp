// A meeting in which nobody spoke, under dravo-app and scripts/with-services: its notes
// are never asked for (there is nothing to write them from), its row, which began owing
// them, says "not run", and no notes row is written.
#include <gtest/gtest.h>

#include "app/testing/page_driver_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace dm = dravo::meeting;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MeetingRun;
using testing::PageEvent;
using testing::services_and_models;
using testing::wait_for;

TEST(SilentMeeting, GetsNoNotesPass) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  const std::string id = driven.start_meeting(seen);
  ASSERT_FALSE(id.empty()) << file_text(run.log);
  // Two seconds of a quiet microphone and quiet speakers.
  const fs::path mic = run.data / "meetings" / id / "mic.pcm16";
  ASSERT_TRUE(wait_for(30s, [&] { return testing::size_or_zero(mic) >= 64'000; })) << file_text(run.log);
  ASSERT_TRUE(driven.page.call("stop_meeting").ok);
  ASSERT_TRUE(driven.page.wait_event(seen, 60s, [](const PageEvent& e) { return e.name == "meeting-ended"; }))
      << file_text(run.log);
  EXPECT_TRUE(wait_for(30s, [&] { return run.logged("the meeting notes pass was not started"); }))
      << file_text(run.log);
  EXPECT_TRUE(run.logged("the meeting has no utterances")) << file_text(run.log);
  EXPECT_FALSE(run.logged("meeting notes pass started")) << file_text(run.log);
  run.stop();

  auto store = dm::LmdbMeetingStore::open(run.data / "meetings");
  ASSERT_TRUE(store) << store.error().to_string();
  auto row = (*store)->meeting(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->notes, dm::NotesState::NotRun);
  auto lines = (*store)->utterances(id);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty()) << "the test meant a meeting nobody spoke in";
  auto notes = (*store)->notes(id);
  ASSERT_TRUE(notes);
  EXPECT_FALSE(*notes);
}

}  // namespace
}  // namespace dravo::app
