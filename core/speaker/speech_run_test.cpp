/*
 * Checks the powerset decoder and the run tidying against exact lists of expected runs. The
 * decoder cases turn a list of winning classes into one-hot logits, so each expected edge follows
 * from a frame count: frame k starts at 855 + 270k after the window start. The tidying cases pass
 * hand-built runs straight in. Both compare whole vectors, so the order, the speaker and the
 * overlap flag count as much as the edges.
 */
#include <gtest/gtest.h>

#include "core/speaker/speech_run.h"

namespace dravo::speaker {
namespace {

SpeechRun voice(uint64_t start, uint64_t end, uint8_t speaker) { return {start, end, speaker, false}; }
SpeechRun both(uint64_t start, uint64_t end) { return {start, end, std::nullopt, true}; }

// Logits of 7 classes per frame, each frame's winner given.
std::vector<float> frames_of(const std::vector<int>& winners) {
  std::vector<float> out;
  // A winner outside 0 to 6 matches no column, so its frame comes out as seven equal zeros; the
  // tie case passes -1 for this.
  for (int w : winners)
    for (int c = 0; c < 7; ++c) out.push_back(c == w ? 1.0f : 0.0f);
  return out;
}

// Expands (class, count) pairs in order: {{1, 10}, {0, 2}} gives ten 1s, then two 0s.
std::vector<int> repeat(std::initializer_list<std::pair<int, int>> parts) {
  std::vector<int> out;
  for (auto [cls, n] : parts) out.insert(out.end(), n, cls);
  return out;
}

struct DecodeCase {
  const char* name;
  std::vector<int> winners;
  size_t samples;
  std::vector<SpeechRun> runs;
};

TEST(DecodePowerset, GroupsFramesIntoRuns) {
  // The window start is not zero, so runs left relative to the window would fail. A run still open
  // at the last frame ends with the real samples: 589 frames end at w + 160000, not at w + 855 +
  // 270 × 589 = w + 159885.
  const uint64_t w = 1000000;
  const DecodeCase cases[] = {
      {"speaker 0 throughout", repeat({{1, 589}}), 160000, {voice(w + 855, w + 160000, 0)}},
      {"a gap of two silent frames",
       repeat({{1, 10}, {0, 2}, {1, 577}}),
       160000,
       {voice(w + 855, w + 855 + 2700, 0), voice(w + 855 + 3240, w + 160000, 0)}},
      {"speaker 0 then speaker 1",
       repeat({{1, 20}, {2, 569}}),
       160000,
       {voice(w + 855, w + 855 + 5400, 0), voice(w + 855 + 5400, w + 160000, 1)}},
      {"overlap whose pair changes",
       repeat({{0, 5}, {4, 5}, {6, 5}, {0, 574}}),
       160000,
       {both(w + 855 + 1350, w + 855 + 4050)}},
      {"frames past the real audio are ignored",
       repeat({{0, 10}, {3, 579}}),
       991 + 270 * 11,
       {voice(w + 855 + 2700, w + 991 + 270 * 11, 2)}},
      {"under 991 samples nothing", repeat({{1, 589}}), 990, {}},
      {"equal values pick the lower class", std::vector<int>(589, -1), 160000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto logits = frames_of(c.winners);
    EXPECT_EQ(decode_powerset(logits, 7, c.samples, w), c.runs);
  }
}

TEST(DecodePowerset, ALastShortFrameStillCounts) {
  auto logits = frames_of(repeat({{2, 3}}));
  logits.resize(logits.size() - 4);  // the last frame holds classes 0-2 only: speaker 1 wins
  // 1531 samples make ceil(541 / 270) = 3 frames, so the shortened third frame is one the decoder
  // has to read.
  EXPECT_EQ(decode_powerset(logits, 7, 991 + 270 * 2, 0), (std::vector<SpeechRun>{voice(855, 991 + 540, 1)}));
}

struct CleanCase {
  const char* name;
  std::vector<SpeechRun> in;
  uint64_t min_len;
  std::vector<SpeechRun> out;
};

TEST(CleanRuns, MergesSmallGapsAndDropsShortRuns) {
  const CleanCase cases[] = {
      {"a 540-sample gap merges", {voice(855, 3555, 0), voice(4095, 160000, 0)}, 32000, {voice(855, 160000, 0)}},
      {"speakers that touch stay apart",
       {voice(855, 6255, 0), voice(6255, 160000, 1)},
       0,
       {voice(855, 6255, 0), voice(6255, 160000, 1)}},
      {"P X S Y Q",
       {voice(0, 20000, 0), voice(20000, 21000, 1), voice(22000, 23000, 0), voice(23000, 23500, 1),
        voice(24000, 40000, 2)},
       16000,
       {voice(0, 23000, 0), voice(24000, 40000, 2)}},
      {"a touching short run of the same voice is dropped",
       {voice(0, 20000, 0), voice(20000, 22000, 0)},
       16000,
       {voice(0, 20000, 0)}},
      {"a gap of max_gap does not merge",
       {voice(0, 40000, 0), voice(44800, 80000, 0)},
       16000,
       {voice(0, 40000, 0), voice(44800, 80000, 0)}},
      {"unsorted input comes back by start",
       {voice(50000, 90000, 1), voice(0, 40000, 0)},
       16000,
       {voice(0, 40000, 0), voice(50000, 90000, 1)}},
      {"a short run whose same-voice successor starts inside it extends nothing",
       {voice(0, 20000, 0), voice(20000, 21000, 1), voice(22000, 23000, 0), voice(22500, 60000, 0)},
       16000,
       {voice(0, 20000, 0), voice(22500, 60000, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The gap limit is the same for every case and is strict: 4095 − 3555 = 540 merges, while
    // 44800 − 40000 = 4800 does not.
    EXPECT_EQ(clean_runs(c.in, c.min_len, 4800), c.out);
  }
}

}  // namespace
}  // namespace dravo::speaker
