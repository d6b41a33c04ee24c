/*
 * Checks text cleaning, the joining of rows into speaker turns and the picking of commitment turns
 * against fixed expectations. Most inputs sit in tables whose loops name the failing text. The
 * turn tests build rows with `lines_of` and compare whole `Turn` values, so label, text, source
 * rows and number are checked together. Those tests also set the owner name, which outlives a test
 * unless it is put back.
 */
#include "core/meeting/notes/compact.h"

#include <gtest/gtest.h>

#include "core/meeting/notes/notes_test_support.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::notes {
namespace {

using testing::lines_of;

TEST(Compaction, WordPassAndAcknowledgements) {
  const struct {
    const char* text;
    const char* cleaned;
    bool dropped;
  } cases[] = {
      {"Um, uh, okay.", "okay.", true},
      {"Okay, okay.", "Okay.", true},
      {"Thank you.", "Thank you.", true},
      {"Thank you, Davoz.", "Thank you, Davoz.", false},
      {"Yeah sure, thank you", "Yeah sure, thank you", true},
      {"The, the plan", "The plan", false},
      {"I I think", "I think", false},
      {"we we.", "we.", false},
      {"so. So we should", "so. So we should", false},
      {"yes yes", "yes", false},
      {"Über über", "Über über", false},
      {"Mm-hmm. Hmmm, right", "right", true},
      {"Uh-huh", "Uh-huh", false},
      {"- and then", "- and then", false},
      {"see you tomorrow,,", "see you tomorrow", false},
      {"  \t ", "", true},
      {"...", "...", true},
      {"a erm b", "a b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_text(c.text), c.cleaned) << c.text;
    // The check runs on the cleaned text: "Um, uh, okay." counts as an acknowledgement because
    // cleaning leaves just "okay.".
    EXPECT_EQ(is_acknowledgement(clean_text(c.text)), c.dropped) << c.text;
  }
}

TEST(Compaction, TurnsJoinOneSpeakerAcrossDroppedRows) {
  set_owner_name(std::nullopt);
  auto rows = lines_of("m", {{"mic", "We ship Friday."},
                             {"sys-7", "Okay."},
                             {"mic", "Um, the the build is green."},
                             {"sys-7", "Great, thanks for that."},
                             {"sys-3", "I'll check."}});
  rows.push_back(rows.back());
  rows.back().id.seq = 4294967296;  // does not fit 32 bits: contributes nothing
  rows.back().text = "Never shown.";
  const auto turns = compact_rows(rows, {});
  ASSERT_EQ(turns.size(), 3u);
  // Row 2, "Okay.", is dropped, so rows 1 and 3 become neighbours of one speaker and share turn 1,
  // with both row numbers kept.
  EXPECT_EQ(turns[0], (Turn{"Me", "We ship Friday. the build is green.", {1, 3}, 1}));
  EXPECT_EQ(turns[1], (Turn{"Speaker 1", "Great, thanks for that.", {4}, 2}));
  // Speaker numbers follow first appearance, not the track number: sys-7 comes first and is
  // Speaker 1, sys-3 is Speaker 2.
  EXPECT_EQ(turns[2], (Turn{"Speaker 2", "I'll check.", {5}, 3}));
  EXPECT_EQ(presentation_labels(rows, {}), (std::vector<std::string>{"Me", "Speaker 1", "Speaker 2"}));
  EXPECT_EQ(render_turns(turns, true)[2], "§3 Speaker 2: I'll check.");
  EXPECT_EQ(render_turns(turns, false)[0], "Me: We ship Friday. the build is green.");
  EXPECT_TRUE(render_turns({}, true).empty());
  EXPECT_TRUE(compact_rows({}, {}).empty());
}

TEST(Compaction, SpeakerRowsNameTheTurns) {
  set_owner_name(std::string("Dana"));
  auto rows = lines_of("m", {{"mic", "Hello there."}, {"sys-0", "Hi Dana."}});
  SpeakerAssignment named = SpeakerAssignment::for_track("m", SpoolTrack::System);
  named.display_name = "Priya";
  const auto turns = compact_rows(rows, {named});
  // The name is cleared before the assertions, since a failing ASSERT leaves the test at once.
  set_owner_name(std::nullopt);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].label, "Dana");
  EXPECT_EQ(turns[1].label, "Priya");
}

TEST(Compaction, CommitmentTurnsFlagTheirNeighbours) {
  const auto turn = [](uint32_t n, std::string text) { return Turn{"L" + std::to_string(n % 2), text, {n}, n}; };
  // A hit selects its own turn and one on each side: hits at 1 and 5 of five give 1, 2, 4 and 5.
  // Longer words such as "todays" or "i_can" must not hit.
  const struct {
    std::vector<std::string> texts;
    std::vector<uint32_t> picked;
  } cases[] = {
      {{"I\u2019ll send it", "b", "c", "d"}, {1, 2}},
      {{"a", "b", "c", "We will own that"}, {3, 4}},
      {{"a", "todays plan", "c"}, {}},
      {{"a", "b", "call me by tomorrow please", "d", "e"}, {2, 3, 4}},
      {{"Can you?", "b", "c", "d", "ok TODAY"}, {1, 2, 4, 5}},
      {{"will_you", "i_can", "schedule_today"}, {}},
      {{"a", "b", "\u00e9today"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Turn> turns;
    for (size_t i = 0; i < c.texts.size(); ++i) turns.push_back(turn(uint32_t(i + 1), c.texts[i]));
    std::vector<uint32_t> got;
    for (const auto& t : commitment_turns(turns)) got.push_back(t.number);
    EXPECT_EQ(got, c.picked) << c.texts[0];
  }
}

}  // namespace
}  // namespace dravo::meeting::notes
