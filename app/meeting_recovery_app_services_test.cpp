// Recovery at start under dravo-app and scripts/with-services: a meeting whose
// application was killed while it recorded is finished by the next run as soon as that
// run starts, so its first list already shows it interrupted with its length, not
// still recording.
#include <gtest/gtest.h>

#include "app/testing/page_driver_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MeetingRun;
using testing::PageDriver;
using testing::PageEvent;
using testing::services_and_models;
using testing::size_or_zero;
using testing::wait_for;

const json::Value* listed_row(const json::Value& rows, const std::string& id) {
  if (const json::Array* list = rows.as_array())
    for (const json::Value& row : *list)
      if (*row.find("id")->as_string() == id) return &row;
  return nullptr;
}

TEST(MeetingRecoveryAtStart, AMeetingKilledWhileRecordingIsFinishedBeforeTheNextRunFirstLists) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  const std::string id = driven.start_meeting(seen);
  ASSERT_FALSE(id.empty()) << file_text(run.log);
  // A second of microphone audio in the spool, then the application dies.
  const fs::path mic = run.data / "meetings" / id / "mic.pcm16";
  ASSERT_TRUE(wait_for(30s, [&] { return size_or_zero(mic) >= 32'000; })) << file_text(run.log);
  run.kill_hard();

  const size_t before = file_text(run.log).size();
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  // The minute loop's first tick comes a minute after start; the pass at start comes
  // well before it.
  EXPECT_TRUE(wait_for(45s, [&] {
    return file_text(run.log).find("unfinished meetings were finished", before) != std::string::npos;
  })) << file_text(run.log).substr(before);
  PageDriver page{driven.socket};
  ASSERT_TRUE(page.connect()) << file_text(run.log);
  const auto rows = page.call("list_meetings");
  ASSERT_TRUE(rows.ok) << rows.value;
  const json::Value listed = rows.json();
  const json::Value* row = listed_row(listed, id);
  ASSERT_TRUE(row) << rows.value;
  EXPECT_EQ(*row->find("state")->as_string(), "interrupted") << rows.value;
  EXPECT_GE(*row->find("durationMs")->as_u64(), 1000u) << rows.value;
  run.stop();
}

}  // namespace
}  // namespace dravo::app
