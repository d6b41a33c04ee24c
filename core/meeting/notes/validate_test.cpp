/*
 * Pins the grounding checks against one four-turn transcript that the fixture indexes. The first
 * tests cover what the checks read: word splitting, turn lookup and windows, and the owner rule.
 * The table tests then run validate and validated with the default checks and compare exact
 * messages, texts and flags, so rewording a finding breaks them. Evidence numbers in the cases
 * count turns from 1.
 */
#include "core/meeting/notes/validate.h"

#include <gtest/gtest.h>

#include "core/meeting/notes/notes_test_support.h"
#include "core/meeting/notes/pass.h"
#include "core/meeting_records/timeline.h"

namespace dravo::meeting::notes {
namespace {

using testing::lines_of;

// The tracks alternate, so the four lines stay four turns; two mic lines in a row would join into
// one and shift the numbers the cases cite.
class Grounding : public ::testing::Test {
 protected:
  void SetUp() override { set_owner_name(std::nullopt); }
  // Turn 1 Me, 2 Speaker 1, 3 Me, 4 Speaker 1.
  TurnIndex index_ = TurnIndex(lines_of("m", {{"mic", "The budget review needs slides and numbers."},
                                              {"sys-0", "Priya will draft the vendor contract."},
                                              {"mic", "Alpha beta gamma delta epsilon."},
                                              {"sys-0", "Zeta theta."}}),
                               {});
  static Line line(std::string text, std::vector<uint32_t> evidence, std::optional<std::string> assignee = {},
                   std::optional<uint32_t> said_by = std::nullopt) {
    // Filled by position: the arguments follow the field order of Line.
    return {std::move(text), std::move(evidence), std::move(assignee), said_by};
  }
};

TEST_F(Grounding, ContentWords) {
  // "Don't" splits into "don" and "t", and "t" goes, like "a" and "b", for being under 2
  // characters. The hyphen parts "über" from "file", and lowercasing reaches past ASCII.
  EXPECT_EQ(content_words("Don't SEND the Über-file to me, a b 42!"), (WordSet{"42", "don", "file", "send", "über"}));
  EXPECT_TRUE(content_words("we will do it").empty());
}

TEST_F(Grounding, Index) {
  EXPECT_EQ(index_.text(2), "Priya will draft the vendor contract.");
  EXPECT_FALSE(index_.text(0));
  EXPECT_FALSE(index_.text(5));
  EXPECT_EQ(index_.label(4), "Speaker 1");
  EXPECT_EQ(index_.names(), (std::vector<std::string>{"Me", "Speaker 1"}));
  // Turn 0 does not exist, so the range 0 to 2 yields turns 1 and 2.
  EXPECT_EQ(index_.window(1, 1).size(), 2u);
  EXPECT_EQ(index_.window(4, 1), (std::vector<std::string>{"Alpha beta gamma delta epsilon.", "Zeta theta."}));
  // Number plus radius passes the 32-bit range here; a sum that wrapped would lose turns, while
  // the true range from 0 up covers all four.
  EXPECT_EQ(index_.window(UINT32_MAX, UINT32_MAX).size(), 4u);
  EXPECT_TRUE(index_.window(9, 1).empty());
}

// "speaker 1" is no label byte for byte, and its one content word, "speaker", is not in the
// transcript. "me" and "we" leave no content words, which counts as ungrounded. "Priya Omar" fails
// because one of its two words is missing.
TEST_F(Grounding, Owners) {
  const struct {
    const char* owner;
    bool grounded;
  } cases[] = {{"Speaker 1", true}, {"Me", true},    {"speaker 1", false}, {"me", false},        {"we", false},
               {"Priya", true},     {"PRIYA", true}, {"Omar", false},      {"Priya Omar", false}};
  for (const auto& c : cases) EXPECT_EQ(assignee_grounded(c.owner, index_), c.grounded) << c.owner;
}

TEST_F(Grounding, Findings) {
  const auto checks = default_checks();
  // Overlap passes at the threshold itself: 2 of 5 words is 0.40, while 1 of 5 is 0.20 and
  // reported. Similarity is shared words over the distinct words of both lines: 9 and 8 words with
  // 7 in common make 7 / (9 + 8 - 7) = 0.70. In the turn 0 case "vendor" stands in turn 2, so 0.00
  // shows the window around 0 ending at turn 1.
  const struct {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> messages;  // of the last line
  } cases[] = {
      {"two of five words: no finding", {line("alpha beta one two three", {3})}, {}},
      {"one of five", {line("alpha one two three four", {3})}, {"content-word overlap 0.20 is below 0.40"}},
      {"missing turns, no overlap finding",
       {line("alpha one", {9, 12}, std::nullopt, 7)},
       {"evidence id 9 is not in the transcript", "evidence id 12 is not in the transcript",
        "said_by id 7 is not in the transcript"}},
      {"owner quoted",
       {line("alpha", {3}, "Omar \"O\"")},
       {"assignee \"Omar \\\"O\\\"\" is not a label or a name this transcript carries"}},
      {"stop words only take no part", {line("alpha beta", {3}), line("we will do it", {3})}, {}},
      {"identical words", {line("alpha beta", {3}), line("Beta alpha!", {3})}, {"duplicates item 0 (similarity 1.00)"}},
      {"seven of ten shared",
       {line("alpha beta gamma delta epsilon zeta theta iota kappa", {3}),
        line("alpha beta gamma delta epsilon zeta theta lambda", {3})},
       {"duplicates item 0 (similarity 0.70)"}},
      {"no evidence, no lines cited", {line("alpha", {})}, {}},
      {"turn 0 reads turn 1",
       {line("vendor", {0})},
       {"evidence id 0 is not in the transcript", "content-word overlap 0.00 is below 0.40"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Earlier lines are there to be repeated; findings on them are left out. Finding::line counts
    // from 0.
    for (const auto& f : validate(c.lines, index_, checks))
      if (f.line + 1 == c.lines.size()) got.push_back(f.message);
    EXPECT_EQ(got, c.messages) << c.name;
  }
  EXPECT_TRUE(validate({}, index_, checks).empty());
  // Turn 0 is missing, but with an empty check list nothing looks at it.
  EXPECT_TRUE(validate({line("alpha", {0})}, index_, {}).empty());
}

TEST_F(Grounding, ValidatedDrafts) {
  const auto draft = [](std::string text, std::vector<uint32_t> evidence, std::optional<std::string> owner = {}) {
    // Braced initializers run left to right, so evidence[0] is read before the vector is moved
    // from.
    return ActionDraft{std::move(text), evidence.empty() ? 1 : evidence[0], std::move(owner), std::move(evidence), {}};
  };
  // A draft is dropped when it is blank, cites no existing turn or repeats a kept one; an owner
  // finding lets it stay, with "check name: message" as its flag. kept and flags pair up by
  // position.
  const struct {
    const char* name;
    std::vector<ActionDraft> drafts;
    std::vector<std::string> kept;
    std::vector<std::optional<std::string>> flags;
  } cases[] = {
      {"blank, no evidence, unknown turn", {draft("  ", {3}), draft("alpha", {}), draft("alpha", {0, 9})}, {}, {}},
      {"a repeat of a kept draft goes",
       {draft("alpha beta", {3}), draft("beta alpha", {3})},
       {"alpha beta"},
       {std::nullopt}},
      // A dropped draft must not take its grounded repeat down with it.
      {"a repeat of a dropped draft stays",
       {draft("alpha beta", {9}), draft("beta alpha", {3})},
       {"beta alpha"},
       {std::nullopt}},
      {"an owner finding is kept as the flag",
       {draft("alpha", {3}, "Omar")},
       {"alpha"},
       {"assignee_grounded: assignee \"Omar\" is not a label or a name this transcript carries"}},
      {"six kept drafts",
       {draft("alpha", {3}), draft("beta", {3}), draft("gamma", {3}), draft("delta", {3}), draft("epsilon", {3}),
        draft("zeta", {4})},
       {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto items = validated(c.drafts, index_, default_checks());
    std::vector<std::string> texts;
    std::vector<std::optional<std::string>> flags;
    for (const auto& i : items) {
      texts.push_back(i.text);
      flags.push_back(i.flag);
    }
    EXPECT_EQ(texts, c.kept) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

}  // namespace
}  // namespace dravo::meeting::notes
