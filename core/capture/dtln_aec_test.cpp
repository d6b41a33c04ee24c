// The echo canceller over stand-in stage models with the real signatures, fed with real
// echo recordings (microphone and loopback pairs).
#include "core/capture/dtln_aec.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/log_capture.h"
#include "core/capture/test_wav.h"

namespace dravo::capture {
namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream f(std::string(DRAVO_CAPTURE_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Pair {
  std::vector<float> mic, loopback;
};

Pair recording(const std::string& stem) {
  std::string base = std::string(DRAVO_SHARED_DIR) + "/testdata/aec/" + stem;
  return {testing::read_wav_i16(base + "_mic.wav"), testing::read_wav_i16(base + "_lpb.wav")};
}

// Runs the canceller over whole blocks of the pair; the output stream.
std::vector<float> cancel(DtlnAec& aec, const Pair& p) {
  size_t blocks = std::min(p.mic.size(), p.loopback.size()) / DtlnAec::kBlock;
  std::vector<float> out(blocks * DtlnAec::kBlock);
  for (size_t k = 0; k < blocks; ++k) {
    size_t at = k * DtlnAec::kBlock;
    aec.process_block(std::span<const float, DtlnAec::kBlock>(p.mic.data() + at, DtlnAec::kBlock),
                      std::span<const float, DtlnAec::kBlock>(p.loopback.data() + at, DtlnAec::kBlock),
                      std::span<float, DtlnAec::kBlock>(out.data() + at, DtlnAec::kBlock));
  }
  return out;
}

// The output equals the microphone 384 samples earlier (zeros before the start).
void expect_delayed_microphone(const std::vector<float>& out, const std::vector<float>& mic, float tolerance) {
  ASSERT_GT(out.size(), 384u);
  float worst = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    float want = n < 384 ? 0.0f : mic[n - 384];
    worst = std::max(worst, std::abs(out[n] - want));
  }
  EXPECT_LE(worst, tolerance);
}

TEST(DtlnAec, CleanedOutputIsTheMicrophoneDelayedBy384Samples) {
  log::ScopedCapture logs;
  for (const char* stem : {"9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk", "DMTgmZwtgUilp4omPK7-OQ_doubletalk"}) {
    SCOPED_TRACE(stem);
    auto aec = DtlnAec::make_with_models(fixture("dtln_stage1_quarter.onnx"), fixture("dtln_stage2_pass.onnx"));
    ASSERT_TRUE(aec) << aec.error();
    auto pair = recording(stem);
    ASSERT_GT(pair.mic.size(), 16000u);
    auto out = cancel(**aec, pair);
    expect_delayed_microphone(out, pair.mic, 1e-4f);
    EXPECT_EQ((*aec)->failures(), 0u);
  }
  EXPECT_FALSE(logs->contains_message("DTLN-aec inference failed; emitting the microphone dry"));
}

TEST(DtlnAec, EveryBlockFailingFallsBackDryWithTheSameDelayAndOneWarning) {
  log::ScopedCapture logs;
  auto aec = DtlnAec::make_with_models(fixture("dtln_stage1_badlen.onnx"), fixture("dtln_stage2_pass.onnx"));
  ASSERT_TRUE(aec) << aec.error();
  auto pair = recording("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk");
  auto out = cancel(**aec, pair);
  expect_delayed_microphone(out, pair.mic, 0.0f);
  EXPECT_EQ((*aec)->failures(), out.size() / DtlnAec::kBlock);
  size_t warnings = 0;
  for (const auto& e : logs->events())
    if (e.message == "DTLN-aec inference failed; emitting the microphone dry") {
      ++warnings;
      EXPECT_EQ(e.target, "dravo_core::capture::dtln_aec");
      EXPECT_EQ(e.field("error"), "\"\\\"Identity\\\" has 256 values, expected 257\"");
    }
  EXPECT_EQ(warnings, 1u);
}

TEST(DtlnAec, LoadFailuresNameTheStage) {
  std::vector<uint8_t> junk = {1, 2, 3};
  auto good = fixture("dtln_stage1_quarter.onnx");
  auto first = DtlnAec::make_with_models(junk, good);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("failed to load DTLN-aec stage 1: embedded model: ")) << first.error();
  auto second = DtlnAec::make_with_models(good, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "failed to load DTLN-aec stage 2: embedded model: this build carries no DTLN-aec model");
}

}  // namespace
}  // namespace dravo::capture
