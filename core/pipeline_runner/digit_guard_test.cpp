#include "core/pipeline_runner/digit_guard.h"

#include <gtest/gtest.h>

#include "core/pipeline_runner/segmentation_fakes.h"

namespace dravo::pipeline_runner {
namespace {

using testing::marker;
using testing::MarkerVad;
using testing::ScriptedLifecycle;
using testing::tone;
using K = MergeDecisionKind;

TEST(DigitWords, Rules) {
  EXPECT_EQ(normalize_word("«Twenty,»"), "twenty");
  EXPECT_EQ(normalize_word("..."), "");
  EXPECT_EQ(word_digits("b12"), "12");
  EXPECT_EQ(word_digits("Twenty"), "");
  EXPECT_EQ(word_digits("Oh,"), "0");
  EXPECT_EQ(word_digits("nine"), "9");
  EXPECT_EQ(spoken_digits("call 5 5 5 0 one"), "55501");
  EXPECT_EQ(spoken_digits("1111111 is a lot"), "11");  // a runaway text collapses long runs
  EXPECT_TRUE(is_merge_candidate("about twenty"));
  EXPECT_TRUE(is_merge_candidate("room b12"));
  EXPECT_FALSE(is_merge_candidate("no numbers here"));
  EXPECT_TRUE(is_merge_worth_attempting("it was twenty", "three people"));
  EXPECT_FALSE(is_merge_worth_attempting("it was 20", "people"));
  EXPECT_EQ(split_white_space("  a\u00a0b\tc "), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(DigitWords, RunawayDetection) {
  EXPECT_EQ(segment_runaway_reason("seven Seven seven, seven"),
            "a spoken-number word repeated 4x consecutively (>= 4) -- the -prs digit-repetition runaway");
  EXPECT_EQ(segment_runaway_reason("111111"),
            "a digit character repeated 6x consecutively (>= 6) -- the digit-rendered form of the -prs repetition "
            "runaway");
  EXPECT_FALSE(segment_runaway_reason("1 1 1 1 1 1"));
  EXPECT_FALSE(segment_runaway_reason("seven seven seven eight"));
  EXPECT_FALSE(segment_runaway_reason("11111"));
}

TEST(JudgeMerge, Table) {
  struct Case {
    const char *p, *c, *m;
    bool retry;
    K want;
  } cases[] = {
      {"twenty", "three", "23", false, K::Accepted},
      {"twenty", "three", "23", true, K::AcceptedOnRetry},
      {"5", "6", "56", false, K::RejectedNoImprovement},
      {"5", "6", "56", true, K::RejectedNoImprovement},
      {"4 5", "6", "4 6", false, K::RejectedValueDropped},
      {"seven", "seven", "seven seven seven seven", false, K::RejectedRunaway},
      {"5", "6", " \t", false, K::RejectedEmptyDecode},
      {"call 12", "34 now", "call 1234 now", true, K::RejectedNoImprovement},
      {"seven seven seven seven", "8", "7 8", false, K::RejectedValueDropped},
      {"seven seven seven seven", "8", "7777 8", false, K::Accepted},  // a runaway half skips the improvement check
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.p) + " | " + c.c + " | " + c.m);
    EXPECT_EQ(judge_merge(c.p, c.c, c.m, c.retry), c.want);
  }
}

Segment segment_of(uint32_t start_ms, std::vector<float> samples) {
  Segment s;
  s.start_ms = start_ms;
  s.end_ms = start_ms + static_cast<uint32_t>(samples.size() / 16);
  s.samples = std::move(samples);
  return s;
}

DecodedSegment decoded(std::string text) {
  DecodedSegment d;
  d.text = std::move(text);
  return d;
}

struct Suppressor : ::testing::Test {
  ScriptedLifecycle asr;
  MarkerVad vad;
  CutSuppressor cs{10000, 16000};
  std::optional<EngineIdentity> identity;

  CommitOutput commit(Segment s, DecodedSegment d) {
    auto r = cs.commit_with_failure(std::move(s), std::move(d), asr, "model-a", vad, 16000, 200, identity);
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : CommitOutput{};
  }
};

TEST_F(Suppressor, TwentyThenThreeMergesToTwentyThree) {
  asr.texts[{20, 3}] = "23";
  EXPECT_TRUE(commit(segment_of(0, tone(800, marker(20))), decoded("twenty")).emitted.empty());
  auto out = commit(segment_of(800, tone(600, marker(3))), decoded("three"));
  EXPECT_TRUE(out.emitted.empty());
  ASSERT_TRUE(out.decision);
  EXPECT_EQ(*out.decision, (MergeDecision{"twenty", "three", "23", 1400, false, K::Accepted}));
  EXPECT_EQ(asr.transcribe_calls, 1);
  // silence prefix, no edge trim; then the silence every decode ends with
  EXPECT_EQ(asr.inputs[0].size(), (400u + 1400u) * 16 + kDecodeTailSilenceSamples);
  EXPECT_EQ(identity->model_id, "model-a");
  ASSERT_NE(cs.held_segment(), nullptr);
  EXPECT_EQ(cs.held_segment()->start_ms, 0u);
  EXPECT_EQ(cs.held_segment()->end_ms, 1400u);
  EXPECT_EQ(cs.finish(), "23");
  EXPECT_EQ(cs.finish(), std::nullopt);
}

TEST_F(Suppressor, FiveThenSixIsRejectedWithoutImprovement) {
  asr.texts[{5, 6}] = "56";
  commit(segment_of(0, tone(800, marker(5))), decoded("5"));
  auto out = commit(segment_of(800, tone(600, marker(6))), decoded("6"));
  EXPECT_EQ(out.emitted, std::vector<std::string>{"5"});
  ASSERT_TRUE(out.decision);
  EXPECT_EQ(*out.decision, (MergeDecision{"5", "6", "56", 1400, true, K::RejectedNoImprovement}));
  EXPECT_EQ(asr.transcribe_calls, 2);
  // the retry goes through the edge trim, without the prefix
  EXPECT_EQ(asr.inputs[1].size(), 1400u * 16 + kDecodeTailSilenceSamples);
  EXPECT_EQ(cs.finish(), "6");
}

TEST_F(Suppressor, PassThroughAndNoMergeCases) {
  // A text without numbers is emitted at once.
  auto plain = commit(segment_of(0, tone(800, marker(1))), decoded("hello there"));
  EXPECT_EQ(plain.emitted, std::vector<std::string>{"hello there"});
  EXPECT_EQ(cs.held_segment(), nullptr);
  // A held window followed by a segment over 20 s: emitted without a merge.
  commit(segment_of(800, tone(800, marker(5))), decoded("5"));
  auto long_next = commit(segment_of(1600, tone(20100, marker(6))), decoded("and more"));
  EXPECT_EQ(long_next.emitted, (std::vector<std::string>{"5", "and more"}));
  EXPECT_FALSE(long_next.decision);
  EXPECT_EQ(asr.transcribe_calls, 0);
}

// After the release a merge is tried only where the cut may have split a number.
TEST(NumberMayBeCut, Table) {
  const struct {
    const char *p, *c;
    bool inside_speech, want;
  } cases[] = {
      {"it was twenty", "three people came", false, true},  // number words either side, even at a pause
      {"the ticket cost $42.50.", "The contract was 5 pages", true, true},
      {"the ticket cost $42.50.", "The contract was 5 pages", false, false},
      {"we met on Monday", "and counted 23 boxes", true, false},
      {"we met on Monday", "twelve people came", true, true},
      {"on the 4th", "of July", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_may_be_cut(c.p, c.c, c.inside_speech), c.want) << c.p << " | " << c.c << " " << c.inside_speech;
  }
}

TEST_F(Suppressor, TheFinalSegmentMergesOnlyWhereANumberMayBeCut) {
  asr.texts[{5, 6}] = "5 and 6";
  // Held "5 apples" ended at a pause; the final segment "then 6" begins with a word: no merge.
  commit(segment_of(0, tone(800, marker(5))), decoded("5 apples"));
  auto r = cs.commit_with_failure(segment_of(800, tone(600, marker(6))), decoded("then 6"), asr, "model-a", vad, 16000,
                                  200, identity, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->emitted, std::vector<std::string>{"5 apples"});
  EXPECT_FALSE(r->decision);
  EXPECT_EQ(asr.transcribe_calls, 0);
  EXPECT_EQ(cs.finish(), "then 6");
  // The same texts before the release are merged as always (and refused: no new digit).
  commit(segment_of(0, tone(800, marker(5))), decoded("5 apples"));
  auto held = commit(segment_of(800, tone(600, marker(6))), decoded("then 6"));
  ASSERT_TRUE(held.decision);
  EXPECT_EQ(held.decision->kind, K::RejectedNoImprovement);
  // A cut forced inside speech next to a number is merged after the release too.
  Segment cut_in_speech = segment_of(0, tone(800, marker(5)));
  cut_in_speech.inside_speech = true;
  cs.finish();
  commit(std::move(cut_in_speech), decoded("about 5"));
  auto merged = cs.commit_with_failure(segment_of(800, tone(600, marker(6))), decoded("6 more"), asr, "model-a", vad,
                                       16000, 200, identity, true);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->decision);
}

TEST_F(Suppressor, MergeDecodeFailureAborts) {
  asr.fail_on_call = 1;
  commit(segment_of(0, tone(800, marker(5))), decoded("5"));
  auto r = cs.commit_with_failure(segment_of(800, tone(600, marker(6))), decoded("6"), asr, "model-a", vad, 16000, 200,
                                  identity);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "segmentation asr failure: asr inference failed: boom");
  EXPECT_EQ(cs.finish(), std::nullopt);
}

TEST_F(Suppressor, LongSegmentIsSplitNearTheHoldLimit) {
  // 15 s segment whose decode kept 14 s: 28 words of 500 ms, one of them a digit.
  DecodedSegment d;
  d.kept_samples = tone(14000, marker(1));
  for (uint32_t i = 0; i < 28; ++i) {
    std::string w = i == 20 ? "5" : std::string("w") + static_cast<char>('a' + i % 26);
    d.tokens.push_back({(i == 0 ? "" : " ") + w, i * 500, i * 500 + 400});
    d.text += d.tokens.back().text;
  }
  auto out = commit(segment_of(0, tone(15000, marker(1))), d);
  ASSERT_EQ(out.emitted.size(), 1u);
  EXPECT_EQ(out.emitted[0], "wa wb wc wd we wf wg wh");  // the words before 4000 ms
  const Segment* held = cs.held_segment();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->samples.size(), (14000u - 3900u) * 16);  // from the head's last token end
  EXPECT_EQ(held->start_ms, 15000u - 10100u);
  EXPECT_EQ(held->end_ms, 15000u);
  EXPECT_EQ(cs.finish()->substr(0, 6), "wi wj ");
}

// The engine reports a word's start a frame or two off; a tail cut at the reported start
// keeps the end of the word before it, which the merged decode then hears again.
TEST_F(Suppressor, SplitTailStartsInAPauseSoItsMergeHearsNoWordOfTheHead) {
  // 15 s segment whose decode kept 14 s: 28 words of 500 ms, one marker each, with no
  // gap between them except that the sixth ends with 300 ms of silence (2700 to 3000 ms);
  // the twentieth is a digit. Every word is reported 80 ms before it starts.
  DecodedSegment d;
  for (uint32_t i = 0; i < 28; ++i) {
    const int k = static_cast<int>(i) + 1;
    asr.words[k] = i == 19 ? "5" : std::string("w") + static_cast<char>('a' + i);
    auto word = tone(500, marker(k));
    if (i == 5) std::fill(word.begin() + 200 * 16, word.end(), 0.0f);
    testing::append(d.kept_samples, word);
    d.tokens.push_back({(i == 0 ? "" : " ") + asr.words[k], i == 0 ? 0 : i * 500 - 80, i * 500 + 420});
    d.text += d.tokens.back().text;
  }
  asr.words[40] = "40";
  auto out = commit(segment_of(0, tone(15000, marker(1))), d);
  // The boundary at the pause, 1 s before the target (4000 ms), wins over the nearer ones
  // and the tail starts in the middle of the pause.
  ASSERT_EQ(out.emitted.size(), 1u);
  EXPECT_EQ(out.emitted[0], "wa wb wc wd we wf");
  ASSERT_NE(cs.held_segment(), nullptr);
  EXPECT_EQ(cs.held_segment()->samples.size(), (14000u - 2850u) * 16);
  // The next segment has a number, so the tail is decoded again with it: the merged
  // decode begins with the tail's first word.
  auto next = commit(segment_of(15000, tone(600, marker(40))), decoded("40"));
  ASSERT_TRUE(next.decision);
  EXPECT_EQ(next.decision->merged_text.substr(0, 6), "wg wh ");
}

TEST_F(Suppressor, LongSegmentWhoseTokensDisagreeIsEmittedWhole) {
  DecodedSegment d = decoded(" 12 ");
  d.kept_samples = tone(14000, marker(1));
  d.tokens = {{"13", 0, 100}};
  auto out = commit(segment_of(0, tone(15000, marker(1))), d);
  EXPECT_EQ(out.emitted, std::vector<std::string>{" 12 "});
}

}  // namespace
}  // namespace dravo::pipeline_runner
