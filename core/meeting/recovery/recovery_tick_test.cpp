// The recovery tick over a fake application: when it runs, what it logs, what it hands on.
#include "core/meeting/recovery/recovery_tick.h"

#include <gtest/gtest.h>

#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/recovery/recovery_test_support.h"
#include "core/meeting/store/store_test_support.h"

namespace dravo::meeting::recover {
namespace {

struct FakeApp : RecoveryHost {
  lmdb::testing::TempDir dir;
  std::shared_ptr<LmdbMeetingStore> store{meeting::testing::open_store(dir.path()).release()};
  bool idle = true;
  std::optional<std::string> store_error;
  int gathered = 0;
  std::vector<std::string> settled;

  bool may_run() override { return idle; }
  Result<RecoveryInputs, std::string> inputs() override {
    ++gathered;
    if (store_error) return Err(*store_error);
    RecoveryInputs in;
    in.store = store;
    in.asr = testing::engine_lifecycle();
    return in;
  }
  void settle_ended_meeting(const MeetingReport& report) override { settled.push_back(report.meeting_id); }
};

TEST(RecoveryTick, HandsOnWhatThePassFinished) {
  FakeApp app;
  const std::string id = meeting::testing::id_at(3);
  ASSERT_TRUE(app.store->insert_meeting(meeting::testing::row(id, 1000)));
  testing::write_spool(app.dir.path() / id, SpoolTrack::Microphone, 16000);

  app.idle = false;
  recover_unfinished_meetings(app);
  EXPECT_EQ(app.gathered, 0);

  app.idle = true;
  app.store_error = "the disk is gone";
  log::ScopedCapture logs;
  recover_unfinished_meetings(app);
  auto warned = logs->events_with("unfinished meetings could not be read");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("err"), "\"the disk is gone\"");
  EXPECT_TRUE(app.settled.empty());

  app.store_error.reset();
  {
    testing::CountGuard meetings{capture::MEETING_ACTIVE};
    capture::MEETING_ACTIVE.store(1);
    recover_unfinished_meetings(app);
  }
  auto waiting = logs->events_with("unfinished meetings wait for the next idle tick");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].field("refused"), "\"AnotherMeeting\"");
  EXPECT_TRUE(app.settled.empty());

  recover_unfinished_meetings(app);
  EXPECT_EQ(app.settled, (std::vector<std::string>{id}));
}

}  // namespace
}  // namespace dravo::meeting::recover
