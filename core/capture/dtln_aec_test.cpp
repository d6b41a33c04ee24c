// The echo canceller over stand-in stage models with the real signatures, fed with real
// echo recordings (microphone and loopback pairs).
#include "core/capture/dtln_aec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/asr/runtime/ort.h"

#include "core/base/log_capture.h"
#include "core/capture/test_wav.h"

namespace dravo::capture {
namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream f(std::string(DRAVO_CAPTURE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// `processed` is read only by the double-talk test; the others compare against the microphone or
// between two cancellers.
struct Pair {
  std::vector<float> mic, loopback, processed;
};

Pair recording(const std::string& stem) {
  std::string base = std::string(DRAVO_SHARED_DIR) + "/testdata/aec/" + stem;
  return {testing::read_wav_i16(base + "_mic.wav"), testing::read_wav_i16(base + "_lpb.wav"),
          testing::read_wav_i16(base + "_processed.wav")};
}

// A stem stands for three recordings: recording() appends _mic.wav, _lpb.wav and _processed.wav to
// it.
constexpr const char* kFarEnd = "9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk";
constexpr const char* kNearEnd = "DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk";
constexpr const char* kDoubleTalk = "DMTgmZwtgUilp4omPK7-OQ_doubletalk";

// Runs the canceller over whole blocks of the pair; the output stream.
std::vector<float> cancel(DtlnAec& aec, const Pair& p) {
  // The shorter of the two signals sets the length, and an incomplete last block is dropped. The
  // output can therefore be shorter than the microphone, so callers take their ranges from
  // out.size().
  size_t blocks = std::min(p.mic.size(), p.loopback.size()) / DtlnAec::kBlock;
  std::vector<float> out(blocks * DtlnAec::kBlock);
  for (size_t k = 0; k < blocks; ++k) {
    size_t at = k * DtlnAec::kBlock;
    // The blocks go in strictly one after another, because the output lags the input and what one
    // call returns depends on samples given to earlier ones.
    aec.process_block(std::span<const float, DtlnAec::kBlock>(p.mic.data() + at, DtlnAec::kBlock),
                      std::span<const float, DtlnAec::kBlock>(p.loopback.data() + at, DtlnAec::kBlock),
                      std::span<float, DtlnAec::kBlock>(out.data() + at, DtlnAec::kBlock));
  }
  return out;
}

// The output equals the microphone 384 samples earlier (zeros before the start).
void expect_delayed_microphone(const std::vector<float>& out, const std::vector<float>& mic, float tolerance) {
  // Without this bound a short output would be compared with nothing but the leading zeros and
  // pass. A failing ASSERT leaves only this helper; the calling test goes on.
  ASSERT_GT(out.size(), 384u);
  float worst = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    // out[384] is held against mic[0] and out[1000] against mic[616]. The index stays in range
    // because cancel() never returns more samples than the microphone has.
    float want = n < 384 ? 0.0f : mic[n - 384];
    worst = std::max(worst, std::abs(out[n] - want));
  }
  EXPECT_LE(worst, tolerance);
}

TEST(DtlnAec, CleanedOutputIsTheMicrophoneDelayedBy384Samples) {
  log::ScopedCapture logs;
  for (const char* stem : {kFarEnd, kDoubleTalk}) {
    SCOPED_TRACE(stem);
    // Each recording gets a canceller of its own: samples left over from the previous one would
    // show up in the first 384 outputs, which must be zero.
    auto aec = DtlnAec::make_with_models(fixture("dtln_stage1_quarter.onnx"), fixture("dtln_stage2_pass.onnx"));
    ASSERT_TRUE(aec) << aec.error();
    auto pair = recording(stem);
    ASSERT_GT(pair.mic.size(), 16000u);
    auto out = cancel(**aec, pair);
    // The samples pass through both stages here, so a small rounding error is allowed; the dry
    // fallback below has to match exactly.
    expect_delayed_microphone(out, pair.mic, 1e-4f);
    EXPECT_EQ((*aec)->failures(), 0u);
  }
  EXPECT_FALSE(logs->contains_message("DTLN-aec inference failed; emitting the microphone dry"));
}

TEST(DtlnAec, EveryBlockFailingFallsBackDryWithTheSameDelayAndOneWarning) {
  log::ScopedCapture logs;
  // This stage 1 loads without complaint and fails only when run, as it returns 256 values where
  // 257 are expected. That puts the failure in block processing rather than in make_with_models().
  auto aec = DtlnAec::make_with_models(fixture("dtln_stage1_badlen.onnx"), fixture("dtln_stage2_pass.onnx"));
  ASSERT_TRUE(aec) << aec.error();
  auto pair = recording(kNearEnd);
  auto out = cancel(**aec, pair);
  expect_delayed_microphone(out, pair.mic, 0.0f);
  // out.size() is a whole multiple of kBlock, so the quotient is the number of process_block
  // calls: the counter rises for each failing block, while the log gets a single warning.
  EXPECT_EQ((*aec)->failures(), out.size() / DtlnAec::kBlock);
  size_t warnings = 0;
  for (const auto& e : logs->events())
    if (e.message == "DTLN-aec inference failed; emitting the microphone dry") {
      ++warnings;
      EXPECT_EQ(e.target, "dravo_core::capture::dtln_aec");
      // The captured field is the quoted form of the message, and the message has quotes around
      // the output name, hence the two layers of escaping.
      EXPECT_EQ(e.field("error"), "\"\\\"Identity\\\" has 256 values, expected 257\"");
    }
  EXPECT_EQ(warnings, 1u);
}

TEST(DtlnAec, LoadFailuresNameTheStage) {
  std::vector<uint8_t> junk = {1, 2, 3};
  auto good = fixture("dtln_stage1_quarter.onnx");
  // Stage 1 has to be the one reported here. Only the start of the message is compared, since what
  // follows depends on why the bytes were refused.
  auto first = DtlnAec::make_with_models(junk, good);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("failed to load DTLN-aec stage 1: embedded model: ")) << first.error();
  // An empty model is told apart from an unreadable one: it has a fixed text of its own, so the
  // whole message can be compared.
  auto second = DtlnAec::make_with_models(good, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "failed to load DTLN-aec stage 2: embedded model: this build carries no DTLN-aec model");
}

// Sum of squares of `x` over [from, to).
double energy(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0;
  // An end beyond the data is clamped to its size, and a start at or beyond the end gives 0.
  // Summing in double keeps small squares from vanishing in a long float sum.
  for (size_t n = from; n < std::min(to, x.size()); ++n) e += static_cast<double>(x[n]) * x[n];
  return e;
}

// The arguments are ratios of energy, not amplitude, hence the factor 10: a ratio of 10,000 gives
// 40 dB.
double db(double ratio) { return 10.0 * std::log10(ratio); }

// Energy of a − b, `a` read `shift` samples later than `b`, over b's [from, to).
double difference(const std::vector<float>& a, size_t shift, const std::vector<float>& b, size_t from, size_t to) {
  double e = 0;
  // With a shift of 384, a[384] is paired with b[0]. The sum stops as soon as either signal runs
  // out.
  for (size_t n = from; n < to && n + shift < a.size() && n < b.size(); ++n) {
    const double d = static_cast<double>(a[n + shift]) - b[n];
    e += d * d;
  }
  return e;
}

// The pair this build embeds: both states as declared, the other inputs and outputs as
// the canceller feeds and reads them.
TEST(DtlnAecEmbedded, ThePairDeclaresTheShapesTheCancellerUses) {
  ASSERT_FALSE(embedded_dtln_stage1().empty()) << "this build embeds no DTLN-aec stage 1";
  ASSERT_FALSE(embedded_dtln_stage2().empty()) << "this build embeds no DTLN-aec stage 2";
  auto options = ort::SessionOptions::create();
  ASSERT_TRUE(options);
  struct Io {
    int stage;
    const char* name;
    bool input;
    std::vector<int64_t> shape;  // empty: the state, compared below
  };
  // An empty shape marks a recurrent state. All four of those, across both stages, are compared
  // with the shape read from input_5, so the stages must agree with each other as well.
  const Io table[] = {
      {1, "input_3", true, {1, 1, 257}},   {1, "input_4", true, {1, 1, 257}}, {1, "input_5", true, {}},
      {1, "Identity", false, {1, 1, 257}}, {1, "Identity_1", false, {}},      {2, "input_6", true, {1, 1, 512}},
      {2, "input_7", true, {1, 1, 512}},   {2, "input_8", true, {}},          {2, "Identity", false, {1, 1, 512}},
      {2, "Identity_1", false, {}},
  };
  auto s1 = ort::Session::from_bytes(embedded_dtln_stage1(), *options);
  auto s2 = ort::Session::from_bytes(embedded_dtln_stage2(), *options);
  ASSERT_TRUE(s1 && s2);
  const std::vector<int64_t> state = s1->input("input_5")->shape;
  ASSERT_EQ(state.size(), 4u);
  EXPECT_EQ(state[0], 1);
  EXPECT_EQ(state[1], 2);
  // The third dimension is left to the model and only has to be fixed and positive; the other
  // three are pinned.
  EXPECT_GT(state[2], 0);
  EXPECT_EQ(state[3], 2);
  for (const Io& io : table) {
    SCOPED_TRACE(std::to_string(io.stage) + " " + io.name);
    const ort::Session& s = io.stage == 1 ? *s1 : *s2;
    // The table lists three inputs per stage, so this count rules out a further input that the
    // table does not cover.
    EXPECT_EQ(s.inputs().size(), 3u);
    const ort::IoInfo* info = io.input ? s.input(io.name) : s.output(io.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, ort::ElementType::Float);
    EXPECT_EQ(info->shape, io.shape.empty() ? state : io.shape);
  }
  auto aec = DtlnAec::make();
  ASSERT_TRUE(aec) << aec.error();
  EXPECT_EQ((*aec)->stage1_state_shape(), state);
  EXPECT_EQ((*aec)->stage2_state_shape(), state);
}

// The embedded pair on the real recordings, its output 384 samples behind the microphone.
TEST(DtlnAecEmbedded, FarEndSingleTalkLosesAtLeast40DbOfEchoAfterItsFirstSecond) {
  log::ScopedCapture logs;
  auto aec = DtlnAec::make();
  ASSERT_TRUE(aec) << aec.error();
  auto pair = recording(kFarEnd);
  auto out = cancel(**aec, pair);
  // Both ranges cover the same stretch of sound: the output window starts and ends 384 samples
  // later. Forty decibels means that at most one part in 10,000 of the echo energy is left.
  const double removed = db(energy(pair.mic, 16000, out.size() - 384) / energy(out, 16000 + 384, out.size()));
  EXPECT_GE(removed, 40.0);
  EXPECT_EQ((*aec)->failures(), 0u);
  EXPECT_FALSE(logs->contains_message("DTLN-aec inference failed; emitting the microphone dry"));
}

// A reset canceller is a new one: after two seconds of echo and a reset, the next three
// seconds come out exactly as from a canceller built for them.
TEST(DtlnAecEmbedded, AResetCancellerMatchesANewOne) {
  auto used = DtlnAec::make();
  auto fresh = DtlnAec::make();
  ASSERT_TRUE(used && fresh);
  const auto pair = recording(kFarEnd);
  ASSERT_GT(pair.mic.size(), 80'000u);
  // The first 32,000 samples only serve to fill the used canceller with state; their output is
  // thrown away.
  const Pair head{
      {pair.mic.begin(), pair.mic.begin() + 32'000}, {pair.loopback.begin(), pair.loopback.begin() + 32'000}, {}};
  const Pair tail{{pair.mic.begin() + 32'000, pair.mic.begin() + 80'000},
                  {pair.loopback.begin() + 32'000, pair.loopback.begin() + 80'000},
                  {}};
  (void)cancel(**used, head);
  (*used)->reset();
  // The comparison is exact, so state of any kind that survived reset() and reached the output
  // would make it fail.
  EXPECT_EQ(cancel(**used, tail), cancel(**fresh, tail));
}

TEST(DtlnAecEmbedded, NearEndSingleTalkKeepsTheNearSpeechWithin3Db) {
  auto aec = DtlnAec::make();
  ASSERT_TRUE(aec) << aec.error();
  auto pair = recording(kNearEnd);
  auto out = cancel(**aec, pair);
  // The output is read from sample 384 on, so that the same speech is measured on both sides.
  // Three decibels either way allow an energy ratio from about 0.5 to about 2, which catches
  // amplification as well as loss.
  const double kept = db(energy(out, 384, out.size()) / energy(pair.mic, 0, out.size() - 384));
  EXPECT_LE(std::abs(kept), 3.0) << kept;
}

TEST(DtlnAecEmbedded, DoubleTalkComesCloserToThePublishedOutputThanTheDryMicrophone) {
  auto aec = DtlnAec::make();
  ASSERT_TRUE(aec) << aec.error();
  auto pair = recording(kDoubleTalk);
  auto out = cancel(**aec, pair);
  // The published output carries the same 384-sample delay as the canceller's.
  const size_t to = std::min(pair.processed.size(), out.size());
  const double cleaned = difference(out, 0, pair.processed, 0, to);
  // The raw microphone has no delay, so the published output is read 384 samples later to line the
  // two up; above, both signals are already aligned.
  const double dry = difference(pair.processed, 384, pair.mic, 0, to - 384);
  EXPECT_LT(cleaned, dry);
  // The published energy cancels out of the two ratios, so this demands a cleaned error below
  // about a quarter of the dry one: with a dry error of 8, the cleaned error must stay under about
  // 2.
  EXPECT_GT(db(energy(pair.processed, 0, to) / cleaned), db(energy(pair.processed, 0, to) / dry) + 6.0);
}

}  // namespace
}  // namespace dravo::capture
