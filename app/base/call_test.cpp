/*
 * Records what reaches a reply's sink and checks that each call gets one answer, whether its reply
 * is used, forgotten, overwritten or moved.
 */
#include "app/base/call.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravo::commands {
namespace {

struct Answer {
  bool ok;
  std::string json;
};

// `out` is held by reference and must outlive the reply, whose destructor may still write to it;
// hence the inner scopes below.
Reply recording(std::vector<Answer>& out, std::string cmd = "get_settings") {
  return Reply(std::move(cmd), [&out](bool ok, std::string json) { out.push_back({ok, json}); });
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    Reply r = recording(got);
    r.resolve("{\"a\":1}");
    r.reject_text("late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].json, "{\"a\":1}");
}

TEST(Reply, DroppedUnansweredRejectsWithTheCommandName) {
  std::vector<Answer> got;
  { Reply r = recording(got, "quit_dravo"); }
  {
    // A reply overwritten while it still owes an answer settles too.
    Reply a = recording(got, "first");
    a = recording(got, "second");
    a.resolve("null");
  }
  // Three: `quit_dravo` at its scope's end, `first` when the assignment replaces it, then the
  // `null` of `second`, whose destruction adds nothing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].json, "\"`quit_dravo` failed unexpectedly\"");
  EXPECT_EQ(got[1].json, "\"`first` failed unexpectedly\"");
  EXPECT_TRUE(got[2].ok);
}

TEST(Reply, MovedFromReplyOwesNothing) {
  std::vector<Answer> got;
  {
    Reply a = recording(got);
    Reply b = std::move(a);
    b.reject("\"no\"");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].json, "\"no\"");
}

}  // namespace
}  // namespace dravo::commands
