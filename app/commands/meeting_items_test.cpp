/*
 * Sends the three action item commands through the router to a meeting with one spoken line, then
 * compares both the answer and the item left in the store. The fixture's helpers build the JSON
 * arguments, and reading back bypasses the commands, so a wrong answer and a wrong write show up
 * separately. Items start at number 1 in each test, and one has to be added before it can be
 * edited.
 */
#include <gtest/gtest.h>

#include "app/commands/meeting_test_support.h"
#include "core/meeting_records/transcript_test_support.h"

namespace dravo::commands::testing {
namespace {

using dm::SpoolTrack;

class ActionItems : public ::testing::Test {
 protected:
  // The line and the speaker row together give the meeting one known speaker. Its index is 0, but
  // its label is "Speaker 1", which the assignee cases rely on.
  void SetUp() override {
    meeting = rig.add(1'000);
    ASSERT_TRUE(rig.store().write_utterance_batch(
        {dm::testing::utterance(meeting.id, 1, SpoolTrack::System, {0, 16'000}, "I'll send it",
                                dm::Attribution::attributed(dm::system_speaker_id(0)), 0)}));
    ASSERT_TRUE(rig.store().insert_speakers({dm::SpeakerAssignment::for_track(meeting.id, SpoolTrack::System)}));
  }
  Answer add(const std::string& text) {
    return rig.call("add_action_item",
                    "{\"meetingId\":" + json_text(meeting.id) + ",\"text\":" + json_text(text) + "}");
  }
  // The state is pasted in as raw JSON, not quoted here, so a test can send the object form or a
  // wrongly spelled word.
  Answer set_state(uint64_t seq, const std::string& state) {
    return rig.call("set_action_item_state", "{\"meetingId\":" + json_text(meeting.id) +
                                                 ",\"seq\":" + std::to_string(seq) + ",\"state\":" + state + "}");
  }
  Answer assign(uint64_t seq, const std::string& assignee) {
    return rig.call("set_action_item_assignee", "{\"meetingId\":" + json_text(meeting.id) + ",\"seq\":" +
                                                    std::to_string(seq) + ",\"assignee\":" + assignee + "}");
  }
  // A missing item marks the test as failed but does not stop it, so an empty item is returned for
  // the caller to go on with.
  dm::ActionItem stored(uint64_t seq) {
    const std::vector<dm::ActionItem> items = rig.store().action_items(meeting.id).value();
    for (const auto& item : items)
      if (item.seq == seq) return item;
    ADD_FAILURE() << "no item " << seq;
    return {};
  }
  MeetingRig rig;
  dm::MeetingRecord meeting;
};

TEST_F(ActionItems, ItemsAddedByHandAreNumberedAboveTheStoredOnes) {
  const std::string first = "{\"id\":" + json_text(meeting.id + ":1") +
                            R"(,"text":"Send the deck","saidBy":null,"saidByUtteranceId":null,"saidByAtMs":null,)"
                            R"("assignee":null,"due":null,"flagged":null,"state":"confirmed"})";
  // The blanks and the line break around the text are gone from the stored item, while a break
  // inside it is kept, as the two-line item below shows. An item added by hand is confirmed at
  // once and has no source line.
  EXPECT_EQ(add("  Send the deck\n"), ok(first));
  dm::ActionItem seven;
  seven.meeting_id = meeting.id;
  seven.seq = 7;
  seven.text = "x";
  ASSERT_TRUE(rig.store().insert_action_items({seven}));
  // With items 1 and 7 stored, the new one becomes 8: the number follows the highest, not the
  // count, which would have given 3.
  const Answer eighth = add("Line one\nline two");
  ASSERT_TRUE(eighth.ok) << eighth.json;
  EXPECT_NE(eighth.json.find(json_text(meeting.id + ":8")), std::string::npos);
  EXPECT_EQ(stored(8).text, "Line one\nline two");
  EXPECT_TRUE(stored(8).edited);
  EXPECT_EQ(add("   "), err_text("Could not add this action item: an action item needs text to say what it is"));
  EXPECT_EQ(rig.call("add_action_item", "{\"meetingId\":" + json_text(meeting_id_at(9)) + ",\"text\":\"x\"}"),
            err_text("That meeting is no longer here."));
}

TEST_F(ActionItems, StatesAndAssigneesAreEditedOnTheStoredItem) {
  ASSERT_TRUE(add("Send the deck").ok);
  // A state is accepted as a plain word or as an object with a null value, but the spelling must
  // be lower case.
  EXPECT_EQ(set_state(1, R"({"done":null})"), ok("null"));
  EXPECT_EQ(stored(1).state, dm::ActionItemState::Done);
  EXPECT_FALSE(set_state(1, R"("Done")").ok);
  EXPECT_EQ(set_state(1, R"("rejected")"), ok("null"));
  EXPECT_EQ(set_state(1, R"("confirmed")"), ok("null"));
  EXPECT_EQ(stored(1).state, dm::ActionItemState::Confirmed);
  EXPECT_EQ(set_state(5, R"("done")"), err_text("That action item is no longer here."));

  struct Case {
    std::string assignee;
    uint64_t seq;
    Answer want;
  };
  // The rows run in order on the same item, so each successful one replaces the assignee before
  // it. Labels must match exactly, including case. The unknown label with item 9 shows that the
  // speaker is checked before the item is looked up.
  const Case cases[] = {
      {R"({"kind":"text","value":"  Dana  "})", 1, ok("null")},
      {R"(["text","Eli"])", 1, ok("null")},
      {R"({"kind":"text","value":"   "})", 1, err_text("Type a name, or pick one of the meeting's speakers.")},
      {R"({"kind":"label","value":"Speaker 1"})", 1, ok("null")},
      {R"({"kind":"label","value":"speaker 1"})", 1, err_text("This meeting has no speaker called \"speaker 1\".")},
      {R"({"kind":"label","value":"speaker 1"})", 9, err_text("This meeting has no speaker called \"speaker 1\".")},
      {R"({"kind":"text","value":"Dana"})", 9, err_text("That action item is no longer here.")},
  };
  for (const Case& c : cases) EXPECT_EQ(assign(c.seq, c.assignee), c.want) << c.assignee;
  // The label was stored as a speaker, not as its text, and the refused rows after it changed
  // nothing.
  EXPECT_EQ(stored(1).assignee->kind, dm::Assignee::Kind::Speaker);

  // Another writer replaced the items meanwhile: the edit leaves the new list alone.
  ASSERT_TRUE(rig.store().replace_notes_and_items(meeting.id, std::nullopt, {}));
  EXPECT_EQ(set_state(1, R"("done")"), err_text("That action item is no longer here."));
  EXPECT_TRUE(rig.store().action_items(meeting.id).value().empty());
}

}  // namespace
}  // namespace dravo::commands::testing
