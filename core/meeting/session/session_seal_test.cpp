/*
 * Checks the states derived from a stop cause through their JSON text, which pins the stored
 * spelling as well as the choice of state. A second test seals a row in a real store in a
 * temporary folder and reads it back.
 */
#include "core/meeting/session/session_seal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/lmdb/test_support.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting/store/store_test_support.h"

namespace dravo::meeting {
namespace {

using O = MeetingOutcome;

// Uses EXPECT because ASSERT can't be used in a function that returns a value; a failed write
// gives an empty string, which matches no case.
std::string json_of(const MeetingState& s) {
  auto text = json::write(s);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

TEST(SealStates, FromTheStopCause) {
  struct Case {
    std::optional<O> cause;
    std::string sealed;
    std::string final_row;
  };
  const std::vector<Case> cases = {
      {std::nullopt, R"({"sealed":{"ends":{"completed":{"reason":"stopped"}}}})", R"("complete")"},
      {O{O::Completed{CompletionReason::DurationCap}}, R"({"sealed":{"ends":{"completed":{"reason":"duration_cap"}}}})",
       R"("complete")"},
      {O{O::Interrupted{{InterruptReason::Kind::AsrUnavailable}}},
       R"({"sealed":{"ends":{"interrupted":{"reason":"asr_unavailable"}}}})",
       R"({"interrupted":{"reason":"asr_unavailable"}})"},
      {O{O::Interrupted{InterruptReason::asr_stalled(SpoolTrack::Microphone)}},
       R"({"sealed":{"ends":{"interrupted":{"reason":{"asr_stalled":{"track":"microphone"}}}}}})",
       R"({"interrupted":{"reason":{"asr_stalled":{"track":"microphone"}}}})"},
  };
  // Each cause goes through both functions, so the duration cap case shows its reason in the seal
  // and none in the final row.
  for (const Case& c : cases) {
    EXPECT_EQ(json_of(sealed_state(c.cause)), c.sealed);
    EXPECT_EQ(json_of(final_state(c.cause)), c.final_row);
  }
}

TEST(SealRow, WritesTracksDurationEndAndState) {
  lmdb::testing::TempDir dir;
  auto store = testing::open_store(dir.path());
  std::string id = testing::id_at(1'700'000'000'000);
  MeetingRecord row = testing::row(id, 1'700'000'000'000);
  row.title = "Weekly";
  ASSERT_TRUE(store->insert_meeting(row));
  std::vector<AudioTrackRef> tracks = {{SpoolTrack::Microphone, AudioFileFormat::Pcm16, "mic.pcm16", 16, 32, ""}};
  // The duration is 61,000 ms although start and end lie 61,500 ms apart, so the check below would
  // catch a duration worked out from the two times.
  auto sealed = seal_row(*store, id, tracks, 61'000, 1'700'000'061'500, sealed_state(std::nullopt));
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  auto stored = store->meeting(id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->tracks, tracks);
  EXPECT_EQ((*stored)->duration_ms, 61'000u);
  EXPECT_EQ((*stored)->ended_at_unix_ms, 1'700'000'061'500u);
  EXPECT_EQ((*stored)->state, MeetingState::sealed(CompletionReason::Stopped));
  EXPECT_EQ((*stored)->title, "Weekly");

  // No row has this id, so sealing must fail rather than create one.
  EXPECT_FALSE(seal_row(*store, testing::id_at(5), tracks, 1, 1, sealed_state(std::nullopt)));
}

}  // namespace
}  // namespace dravo::meeting
