#include <gtest/gtest.h>

#include "app/commands/meeting_test_support.h"
#include "core/capture/capture.h"

namespace dravo::commands::testing {
namespace {

TEST(MeetingAudioTest, ARunningCaptureIsFinishedFirst) {
  MeetingRig rig;
  const Answer busy = err_text("Finish the meeting or dictation first.");
  for (auto* flag : {&capture::MEETING_ACTIVE, &capture::DICTATION_ACTIVE}) {
    flag->store(1);
    EXPECT_EQ(rig.call("test_meeting_audio"), busy);
    flag->store(0);
  }
}

}  // namespace
}  // namespace dravo::commands::testing
