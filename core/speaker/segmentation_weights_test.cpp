// A two-voice meeting window through the real segmentation model (the test-model
// step's file): speech runs where the two piper voices speak, none in the silences
// around them, and the lane's cut of the window keeps a run of each voice. The speaker
// encoder that attribution needs is refused by the model hub, so the lane's embeddings
// here come from the generated stand-in encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/base/test_models.h"
#include "core/speaker/lane.h"
#include "core/speaker/onnx_models.h"
#include "core/speaker/speaker_test_support.h"
#include "tools/piper_speech/piper_voice.h"

namespace dravo::speaker {
namespace {

constexpr uint64_t kRate = 16000;
constexpr uint64_t kMargin = kRate / 4;  // a run may start or end this close to a voice

struct Region {
  uint64_t start, end;
};

std::vector<float> read_voice_sentence(const char* voice_name, const char* text) {
  auto path = dravo::testing::test_model(std::string("piper/") + voice_name + ".onnx");
  EXPECT_TRUE(path) << path.error();
  if (!path) return {};
  auto voice = piper::PiperVoice::load(*path);
  EXPECT_TRUE(voice) << voice.error();
  if (!voice) return {};
  auto samples = voice->speak(text);
  EXPECT_TRUE(samples) << samples.error();
  return samples ? *samples : std::vector<float>{};
}

bool inside(const SpeechRun& r, const Region& g) { return r.start + kMargin >= g.start && r.end <= g.end + kMargin; }

uint64_t covered(const std::vector<SpeechRun>& runs, const Region& g) {
  uint64_t n = 0;
  for (const auto& r : runs) {
    const uint64_t a = std::max(r.start, g.start), b = std::min(r.end, g.end);
    if (b > a) n += b - a;
  }
  return n;
}

TEST(SegmentationOnRealWeights, TwoVoicesGiveRunsWhereTheySpeakAndNoneInTheSilences) {
  std::printf(
      "speaker encoder: the generated stand-in graph, since the model hub refuses "
      "Wespeaker/wespeaker-voxceleb-resnet34-LM; attribution is not measured here\n");
  auto file = dravo::testing::test_model("segmentation/segmentation-3.0.onnx");
  ASSERT_TRUE(file) << file.error();
  std::ifstream in(*file, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const ModelOrigin origin{&segmenter_row(), bytes};
  auto segmenter = PyannoteSegmenter::load(segmenter_row(), origin, 2);
  ASSERT_TRUE(segmenter) << segmenter.error().to_string();

  const auto a =
      read_voice_sentence("en_US-ljspeech-medium", "Please send the report to Maria Gonzalez and Peter Novak.");
  const auto b = read_voice_sentence("en_US-john-medium", "I counted twenty three boxes and one hundred bottles.");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // One segmentation window: 0.8 s of silence, the first voice, 1.2 s of silence, the
  // second voice, silence to the end.
  const Region ra{kRate * 8 / 10, kRate * 8 / 10 + a.size()};
  const Region rb{ra.end + kRate * 12 / 10, ra.end + kRate * 12 / 10 + b.size()};
  ASSERT_LE(rb.end + kRate / 2, kSegmenterWindow) << "the two sentences do not fit one window";
  std::vector<float> window(kSegmenterWindow, 0.0f);
  std::copy(a.begin(), a.end(), window.begin() + static_cast<std::ptrdiff_t>(ra.start));
  std::copy(b.begin(), b.end(), window.begin() + static_cast<std::ptrdiff_t>(rb.start));

  auto runs = (*segmenter)->runs(window, 0);
  ASSERT_TRUE(runs) << runs.error().to_string();
  for (const auto& r : *runs) {
    std::printf("run %.2f-%.2f s speaker %d%s\n", double(r.start) / kRate, double(r.end) / kRate,
                r.speaker ? int(*r.speaker) : -1, r.overlap ? " (overlap)" : "");
    EXPECT_TRUE(inside(r, ra) || inside(r, rb)) << "a run in the silence: " << r.start << "-" << r.end;
  }
  // Most of each voice is found as speech (the pauses between words may not be).
  EXPECT_GT(covered(*runs, ra), (ra.end - ra.start) * 6 / 10);
  EXPECT_GT(covered(*runs, rb), (rb.end - rb.start) * 6 / 10);

  // The lane's own cut of the window keeps a single-voice run of each, and the
  // segmentation tells the two voices apart within the window.
  auto encoder_model = testing::fixture_model(encoder_row(), "encoder.onnx");
  auto encoder = OnnxEncoder::load(encoder_model->row, encoder_model->origin(), 1);
  ASSERT_TRUE(encoder) << encoder.error().to_string();
  auto cut = cut_and_embed_window(**segmenter, **encoder, window, 0, SpeakerTuning{});
  ASSERT_TRUE(cut) << cut.error();
  std::optional<uint8_t> speaker_a, speaker_b;
  for (const auto& [run, embedding] : *cut) {
    ASSERT_TRUE(run.speaker);
    if (inside(run, ra)) speaker_a = run.speaker;
    else if (inside(run, rb)) speaker_b = run.speaker;
    else ADD_FAILURE() << "a cut run in the silence: " << run.start << "-" << run.end;
  }
  ASSERT_TRUE(speaker_a) << "no run of the first voice survived the cut";
  ASSERT_TRUE(speaker_b) << "no run of the second voice survived the cut";
  EXPECT_NE(*speaker_a, *speaker_b);
}

}  // namespace
}  // namespace dravo::speaker
