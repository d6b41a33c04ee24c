/*
 * Builds small utterance sets and checks which text the seam passes hand to another speaker. Each
 * test goes through make_set, which lays system pieces end to end beside one microphone utterance,
 * then runs either a whole pass or only the function that finds its moves. The passes change the
 * set in place, so the results are read back from that same set with shown. Diarizer spans use the
 * same sample positions as the pieces, which is why small shifts in a span decide whether a move
 * is expected.
 */
#include "core/meeting/moves/seams.h"

#include <gtest/gtest.h>

#include "core/meeting_records/transcript_test_support.h"

namespace dravo::meeting {
namespace {

const std::string kId = "01HZX3K9Q7M2N4P6R8T0V2W4Y6";

struct Piece {
  std::string text;
  std::string raw;  // empty: the text
  std::string speaker;
  uint64_t samples;  // its length; pieces follow each other
};

// The microphone utterance takes seq 1 and index 0, so the first system piece has seq 2 and index
// 1. Tests that index the set or compare a seq rely on this. Each piece starts at the sample where
// the one before ended, which makes neighbours adjacent.
UtteranceSet make_set(const std::vector<Piece>& pieces) {
  std::vector<Utterance> us;
  // A microphone utterance over the same time: never moved, never part of a pair.
  us.push_back(testing::utterance(kId, 1, SpoolTrack::Microphone, {0, 16000}, "so yeah okay right"));
  uint64_t at = 0, seq = 2;
  for (const auto& p : pieces) {
    auto u = testing::utterance(kId, seq++, SpoolTrack::System, {at, at + p.samples}, p.text,
                                Attribution::attributed(p.speaker));
    if (!p.raw.empty()) u.raw_text = p.raw;
    us.push_back(u);
    at += p.samples;
  }
  // The id source starts at the first unused number: with two pieces the set holds 1 to 3 and
  // `seq` is 4.
  return UtteranceSet::from_parts(UtteranceIds(kId, seq), std::move(us), {});
}

// System utterances as "speaker: text" in order.
std::vector<std::string> shown(const UtteranceSet& set) {
  // No blank is added after the colon, so the one in "sys-2: and then" belongs to the text: a cut
  // leaves the blank with the later piece.
  std::vector<std::string> out;
  for (const auto& u : set.utterances)
    if (u.track == SpoolTrack::System) out.push_back(u.attribution.speaker + ":" + u.text);
  return out;
}

// Both counts and the final texts are compared, so a case fails if the right text moves but is
// counted under the wrong kind.
TEST(Seams, JoinContinuationsMovesFragmentsAndSentencePieces) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<DiarizedSpan> spans;
    uint64_t words, sentences;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a word split across the seam",
       {{"we went to the super", "", "sys-1", 32000}, {"market and then", "", "sys-2", 16000}},
       {{0, 40000, 1}, {40000, 48000, 2}},
       1,
       0,
       {"sys-1:we went to the super", "sys-1:market", "sys-2: and then"}},
      {"the fragment's text starts with a blank",
       {{"we went to the super", "", "sys-1", 32000}, {" market and then", "market and then", "sys-2", 16000}},
       {{0, 40000, 1}, {40000, 48000, 2}},
       0,
       0,
       {"sys-1:we went to the super", "sys-2: market and then"}},
      {"no speaker spans: no fragment moves",
       {{"we went to the super", "", "sys-1", 32000}, {"market and then", "", "sys-2", 16000}},
       {},
       0,
       0,
       {"sys-1:we went to the super", "sys-2:market and then"}},
      {"the next sentence's head belongs to the speaker before",
       {{"so the plan is to", "so the plan is to ", "sys-1", 32000},
        {"finish by friday. what about you", "", "sys-2", 32000}},
       {},
       0,
       1,
       {"sys-1:so the plan is to", "sys-1:finish by friday.", "sys-2: what about you"}},
      {"the diarizer gives that head to the later speaker",
       {{"so the plan is to", "so the plan is to ", "sys-1", 32000},
        {"finish by friday. what about you", "", "sys-2", 32000}},
       {{0, 32000, 1}, {32000, 64000, 2}},
       0,
       0,
       {"sys-1:so the plan is to", "sys-2:finish by friday. what about you"}},
      {"a sentence's tail belongs to the speaker after",
       {{"Thanks everyone. so I think we", "Thanks everyone. so I think we ", "sys-1", 32000},
        {"should start now", "", "sys-2", 16000}},
       {},
       0,
       1,
       {"sys-1:Thanks everyone.", "sys-2: so I think we", "sys-2:should start now"}},
      {"five words after the sentence end: no cut",
       {{"Thanks everyone. so I think that we", "Thanks everyone. so I think that we ", "sys-1", 32000},
        {"should start now", "", "sys-2", 16000}},
       {},
       0,
       0,
       {"sys-1:Thanks everyone. so I think that we", "sys-2:should start now"}},
  };
  for (const auto& c : cases) {
    auto set = make_set(c.pieces);
    // The move log is made from the set as it stands before the pass, because join_continuations
    // rewrites the set.
    auto moves = Moves::create(set);
    auto out = join_continuations(set, c.spans, 0, AnchorPair{}, moves);
    EXPECT_EQ(out.words_joined, c.words) << c.name;
    EXPECT_EQ(out.sentences_joined, c.sentences) << c.name;
    EXPECT_EQ(out.turns_cut, 0u) << c.name;
    EXPECT_EQ(shown(set), c.after) << c.name;
    EXPECT_EQ(set.utterances[0].text, "so yeah okay right") << c.name;
    // The log holds one entry per joined piece, so its size must match the two counts together.
    EXPECT_EQ(moves.moves().size(), c.words + c.sentences) << c.name;
    if (c.words + c.sentences > 0) {
      EXPECT_EQ(moves.moves()[0].by, c.words ? MoveBy::Word : MoveBy::Sentence) << c.name;
    }
  }
}

// The pieces meet at 32,000, but the speaker change in the spans is at 30,000. Without an offset
// the fragment's start falls to speaker 2, who already has it, and nothing moves.
TEST(Seams, LagMovesTheRangeBackBeforeTheDiarizerIsAsked) {
  // r starts at 32,000; with a 500 ms offset its lagged start 24,000 lies in sys-1's span.
  auto set = make_set({{"we went to the super", "", "sys-1", 32000}, {"market and then", "", "sys-2", 16000}});
  const std::vector<DiarizedSpan> spans = {{0, 30000, 1}, {30000, 48000, 2}};
  EXPECT_TRUE(fragment_cuts(set, spans, 0).empty());
  auto moves = fragment_cuts(set, spans, 500);
  // Stops the test here if the list is empty, since the next line reads its first element.
  ASSERT_EQ(moves.size(), 1u);
  // Byte 6 is the end of "market" and seq 3 is the second system piece. The end sample is copied
  // from the result, so only the start of the range is pinned.
  EXPECT_EQ(moves[0], (Move{true, 6, "sys-1", 3, false, {32000, moves[0].samples.end}}));
}

// The spans are empty in every case, so the text alone decides. The count is of turns, not of
// changed utterances: in the last case two whole utterances go to sys-2 and the count is 1.
TEST(Seams, CutTurnsAtASingleAcknowledgement) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    uint64_t cut;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"the acknowledgement ends h",
       {{"that's the plan yeah", "", "sys-1", 32000}, {"sounds good", "", "sys-2", 16000}},
       1,
       {"sys-1:that's the plan", "sys-2: yeah", "sys-2:sounds good"}},
      {"o already starts with it",
       {{"and that's the plan", "", "sys-1", 32000}, {"yeah that works for me", "", "sys-2", 16000}},
       0,
       {"sys-1:and that's the plan", "sys-2:yeah that works for me"}},
      {"two acknowledgements",
       {{"that's the plan yes", "", "sys-1", 32000}, {"okay sounds good", "", "sys-2", 16000}},
       0,
       {"sys-1:that's the plan yes", "sys-2:okay sounds good"}},
      {"an intermediate after the acknowledgement goes to o",
       {{"that's the plan", "", "sys-1", 16000},
        {"Right.", "", "sys-4294967295", 8000},
        {"let us start", "", "sys-4294967295", 8000},
        {"sounds good", "", "sys-2", 16000}},
       1,
       {"sys-1:that's the plan", "sys-2:Right.", "sys-2:let us start", "sys-2:sounds good"}},
  };
  for (const auto& c : cases) {
    auto set = make_set(c.pieces);
    RevisionPlan plan;
    EXPECT_EQ(cut_turns(plan, set, {}, 0, AnchorPair{}), c.cut) << c.name;
    EXPECT_EQ(shown(set), c.after) << c.name;
  }
}

// One span of speaker 1 over all 48,000 samples contradicts giving "yeah" to sys-2, so no turn is
// returned. With the speaker change at 20,000 the same text yields one.
TEST(Seams, ATurnTheDiarizerDisputesYieldsNothing) {
  auto set = make_set({{"that's the plan yeah", "", "sys-1", 32000}, {"sounds good", "", "sys-2", 16000}});
  EXPECT_EQ(turn_moves(set, {{0, 48000, 1}}, 0).size(), 0u);
  EXPECT_EQ(turn_moves(set, {{0, 20000, 1}, {20000, 48000, 2}}, 0).size(), 1u);
}

// The span gives speaker 1 the whole stretch, so the diarizer is no obstacle to moving "market".
// Index 2 is the second system piece, because the microphone utterance is at 0.
TEST(Seams, HumanCorrectionsAndGapsStopPairs) {
  auto set = make_set({{"we went to the super", "", "sys-1", 32000}, {"market and then", "", "sys-2", 16000}});
  const std::vector<DiarizedSpan> spans = {{0, 48000, 1}};
  // The corrected speaker is the same sys-2 as before, so it is the correction itself that blocks
  // the pair.
  set.utterances[2].attribution = Attribution::corrected("sys-2", true);
  EXPECT_TRUE(fragment_cuts(set, spans, 0).empty());
  // The plain attribution is put back first, so that the one-sample gap made next is the only
  // thing left to stop the pair.
  set.utterances[2].attribution = Attribution::attributed("sys-2");
  set.utterances[2].samples.start += 1;  // not adjacent any more
  EXPECT_TRUE(fragment_cuts(set, spans, 0).empty());
}

}  // namespace
}  // namespace dravo::meeting
