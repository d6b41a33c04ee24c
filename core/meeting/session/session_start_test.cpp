/*
 * Runs `check_start` against the real process-wide counters and a lifecycle whose engine loader
 * always fails, since the checks need its flags and no engine. The first test walks a table of
 * refusals and compares the marks with their starting values; the second follows a granted claim
 * through its destructor, a hand-off and a move. `Marks` zeroes the counters around each run, so
 * it has to be declared before the claim it outlives.
 */
#include "core/meeting/session/session_start.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/capture/capture.h"

namespace dravo::meeting {
namespace {

asr::AsrLifecycle lifecycle() {
  return asr::AsrLifecycle(
      [](const std::string&) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        return Err(asr::AsrError::inference_failed("no engine in this test"));
      },
      std::nullopt);
}

struct Marks {
  Marks() {
    capture::MEETING_ACTIVE.store(0);
    capture::DICTATION_ACTIVE.store(0);
  }
  ~Marks() {
    capture::MEETING_ACTIVE.store(0);
    capture::DICTATION_ACTIVE.store(0);
  }
};

TEST(StartChecks, RefusalsLeaveNothingRaised) {
  struct Case {
    const char* name;
    std::optional<StartRefusal> refusal;
    uint64_t meetings = 0;
    uint64_t dictations = 0;
    bool busy = false;
    bool claimed = false;
    uint64_t prewarms = 0;
    StartRefusal expected;
  };
  const std::vector<Case> cases = {
      {"caller's refusal", StartRefusal::RemovingData, 0, 0, false, false, 0, StartRefusal::RemovingData},
      {"second meeting", std::nullopt, 1, 0, false, false, 0, StartRefusal::MeetingActive},
      {"dictation recording", std::nullopt, 0, 1, false, false, 0, StartRefusal::DictationActive},
      {"engine busy with a dictation", std::nullopt, 0, 0, true, false, 0, StartRefusal::DictationActive},
      {"claim held", std::nullopt, 0, 0, false, true, 0, StartRefusal::TranscriptionBusy},
      {"prewarm in flight", std::nullopt, 0, 0, false, false, 1, StartRefusal::TranscriptionBusy},
  };
  for (const Case& c : cases) {
    Marks marks;
    auto lc = lifecycle();
    capture::MEETING_ACTIVE.store(c.meetings);
    capture::DICTATION_ACTIVE.store(c.dictations);
    lc.streaming_owns_residency()->store(c.claimed);
    lc.prewarms_in_flight()->store(c.prewarms);
    auto claim = check_start(
        c.refusal, [&] { return c.busy; }, lc);
    ASSERT_FALSE(claim) << c.name;
    EXPECT_EQ(claim.error(), c.expected) << c.name;
    // Compared with the starting value, not with zero: in the "second meeting" case the mark must
    // stay at 1, and in "claim held" the flag must stay true, because both belong to someone else.
    EXPECT_EQ(capture::MEETING_ACTIVE.load(), c.meetings) << c.name;
    EXPECT_EQ(lc.streaming_owns_residency()->load(), c.claimed) << c.name;
  }
}

TEST(StartChecks, AClaimLowersWhatItStillHolds) {
  Marks marks;
  auto lc = lifecycle();
  {
    auto claim = check_start(std::nullopt, {}, lc);
    ASSERT_TRUE(claim);
    EXPECT_EQ(capture::MEETING_ACTIVE.load(), 1u);
    EXPECT_TRUE(lc.streaming_owns_residency()->load());
    auto second = check_start(std::nullopt, {}, lc);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), StartRefusal::MeetingActive);
    EXPECT_EQ(capture::MEETING_ACTIVE.load(), 1u);
  }  // a start that failed after the checks: both come down
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  EXPECT_FALSE(lc.streaming_owns_residency()->load());

  // Succeeds only because the scope above brought both the mark and the flag down.
  auto claim = check_start(std::nullopt, {}, lc);
  ASSERT_TRUE(claim);
  auto lease = claim->hand_off_lease();
  claim->release_meeting_mark();
  // The repeat finds the claim's own mark already spent and leaves the counter at 0 instead of
  // wrapping it.
  claim->release_meeting_mark();
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  { StartClaim gone = std::move(*claim); }
  EXPECT_TRUE(lease->load());  // the lease keeper clears it, not the claim
}

}  // namespace
}  // namespace dravo::meeting
