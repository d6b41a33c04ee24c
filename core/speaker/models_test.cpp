/*
 * Checks the two model loaders and what they accept at run time, using small fixture models loaded
 * from files in place of the real ones. A fixture supplies a registry row and an origin; the
 * loader either refuses it with an exact message or returns an object whose `embed` or `runs` is
 * then tried on speech or constant audio. Faults a model declares in its shapes are expected at
 * load, and those visible only in its output at the first inference. The registry tests hold for
 * builds with and without model bytes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/speaker/onnx_models.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::speaker {
namespace {

using testing::fixture_model;

// `error` is the complete text of the refusal, so changing a loader's wording means changing the
// table.
struct SegmenterCase {
  const char* file;
  const char* error;  // empty: loads
};

TEST(SegmenterLoader, ChecksTheModelBeforeAcceptingIt) {
  // Open dimensions are accepted, but a declared mismatch is refused at load: a second channel, a
  // second input or a non-float input, each of which the segmenter could not feed.
  const SegmenterCase cases[] = {
      {"segmenter.onnx", ""},
      {"segmenter_dynamic.onnx", ""},
      {"segmenter_two_channels.onnx",
       "segmentation model: the embedded pyannote_segmentation_3_0 input \"input_values\" is [1, 2, 160000]; this "
       "segmenter feeds one [1, 1, 160000] f32 waveform"},
      {"segmenter_two_inputs.onnx",
       "segmentation model: the embedded pyannote_segmentation_3_0: this segmenter feeds one waveform, but the model "
       "declares 2 inputs [\"input_values\", \"extra\"]"},
      {"segmenter_int64.onnx",
       "segmentation model: the embedded pyannote_segmentation_3_0 input \"input_values\" is tensor(int64); this "
       "segmenter feeds a raw f32 waveform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // `ModelOrigin` owns nothing, being a pointer and a span, so `m` is kept in scope while the
    // loader reads through it.
    auto m = fixture_model(segmenter_row(), c.file);
    auto seg = PyannoteSegmenter::load(m->row, m->origin(), 1);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(seg) << seg.error().to_string();
      EXPECT_EQ((*seg)->window_samples(), 160000u);
    } else {
      ASSERT_FALSE(seg);
      EXPECT_EQ(seg.error().kind, SegmenterError::Kind::Model);
      EXPECT_EQ(seg.error().to_string(), c.error);
    }
  }
}

struct EncoderCase {
  const char* file;
  const char* error;  // empty: loads
  // Expected layout when the model loads; ignored for refusals.
  bool transposed;
};

TEST(EncoderLoader, DecidesTheLayoutOrRefuses) {
  // The layout follows from which non-batch axis equals the 80 mel bins. [1, 80, 80] fits both
  // ways and [1, -1, 64] neither, so both are refused rather than guessed. -1 is an open
  // dimension. `encoder_open_192.onnx` loads because its width shows up only in the output;
  // `encoder_192.onnx` declares 192 and is refused here.
  const EncoderCase cases[] = {
      {"encoder.onnx", "", false},
      {"encoder_dynamic_batch.onnx", "", false},
      {"encoder_transposed.onnx", "", true},
      {"encoder_open_192.onnx", "", false},
      {"encoder_square.onnx",
       "speaker model tensor shape: the embedded resnet34lm input \"feats\": speaker model tensor shape: input shape "
       "[1, 80, 80] with 80 mel bins is ambiguous: both non-batch axes equal the mel-bin count",
       false},
      {"encoder_batch4.onnx",
       "speaker model tensor shape: the embedded resnet34lm input \"feats\": speaker model tensor shape: input shape "
       "[4, -1, 80] declares a batch axis of 4; this encoder embeds one clip at a time",
       false},
      {"encoder_64.onnx",
       "speaker model tensor shape: the embedded resnet34lm input \"feats\": speaker model tensor shape: input shape "
       "[1, -1, 64] with 80 mel bins has no axis equal to the mel bins this front end produces; refusing to guess a "
       "layout",
       false},
      {"encoder_192.onnx",
       "speaker model tensor shape: the embedded resnet34lm declares a 192-value embedding, but the resnet34lm "
       "registry row says 256",
       false},
      {"encoder_two_inputs.onnx",
       "speaker model: the embedded resnet34lm: this encoder feeds one mel-feature tensor, but the model declares 2 "
       "inputs [\"feats\", \"extra\"]",
       false},
      {"encoder_int64.onnx",
       "speaker model tensor shape: the embedded resnet34lm input \"feats\" is tensor(int64); this encoder feeds f32 "
       "log-mel frames",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto m = fixture_model(encoder_row(), c.file);
    auto enc = OnnxEncoder::load(m->row, m->origin(), 1);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(enc) << enc.error().to_string();
      EXPECT_EQ((*enc)->transposed(), c.transposed);
      // The width is the registry row's 256, even for the model that will turn out to produce 192
      // values.
      EXPECT_EQ((*enc)->dim(), 256u);
    } else {
      ASSERT_FALSE(enc);
      EXPECT_EQ(enc.error().to_string(), c.error);
    }
  }
}

TEST(SpeakerLoaders, RefuseTheOtherKindsRow) {
  // The row's kind has to be checked before its bytes: in a build without model files both rows
  // are empty, and the message must still name the wrong kind.
  auto seg = PyannoteSegmenter::load(encoder_row(), ModelOrigin::embedded(encoder_row()), 1);
  ASSERT_FALSE(seg);
  EXPECT_EQ(seg.error().to_string(),
            "segmentation model: resnet34lm is a Encoder row; this loader opens the segmenter's own row");
  auto enc = OnnxEncoder::load(segmenter_row(), ModelOrigin::embedded(segmenter_row()), 1);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().to_string(),
            "speaker model: pyannote_segmentation_3_0 is a Segmenter row with no fbank config; this loader opens "
            "encoder rows only");
}

TEST(SpeakerLoaders, ARowWithoutBytesIsNotInThisBuild) {
  // Copies of the registry rows with their bytes cleared, so the test behaves the same in any
  // build. The origins point at these locals, which must outlive the calls.
  SpeakerModel enc = encoder_row();
  enc.bytes = {};
  SpeakerModel seg = segmenter_row();
  seg.bytes = {};
  auto loaded = load_speaker_models(enc, ModelOrigin::embedded(enc), seg, ModelOrigin::embedded(seg));
  ASSERT_FALSE(loaded);
  // Both models are missing, but the encoder's error is the one reported. The segmenter's own
  // message therefore needs the separate load below.
  EXPECT_EQ(to_string(loaded.error()), "speaker encoder io: the resnet34lm model is not in this build");
  auto s = PyannoteSegmenter::load(seg, ModelOrigin::embedded(seg), 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "segmentation model io: the pyannote_segmentation_3_0 model is not in this build");
}

// These rows are shared constants that the lane and the loaders rely on: a different embedding
// width, class count or front-end setting would no longer match the model files.
TEST(SpeakerLoaders, TheRegistryRowsMatchWhatThisBuildCarries) {
  const auto& enc = encoder_row();
  const auto& seg = segmenter_row();
  EXPECT_EQ(enc.output_width, 256u);
  EXPECT_EQ(seg.output_width, 7u);
  EXPECT_FALSE(seg.fbank);
  ASSERT_TRUE(enc.fbank);
  EXPECT_EQ(*enc.fbank, (FbankConfig{80, 32768.0f, true, true}));
  auto loaded = load_speaker_models();
  // Which branch runs depends on the build. Without bytes the load must fail with the encoder's
  // message; with them the row must describe the real file, its checksum being 64 hex digits and
  // its size the actual byte count.
  if (enc.bytes.empty()) {
    ASSERT_FALSE(loaded);
    EXPECT_EQ(to_string(loaded.error()), "speaker encoder io: the resnet34lm model is not in this build");
  } else {
    EXPECT_EQ(enc.sha256.size(), 64u);
    EXPECT_EQ(enc.size_bytes, enc.bytes.size());
  }
}

TEST(SpeakerModelRow, SpaceIdHasThreePartsEndingInThePipeline) {
  auto m = fixture_model(encoder_row(), "encoder.onnx");
  auto enc = OnnxEncoder::load(m->row, m->origin(), 1);
  ASSERT_TRUE(enc);
  // Id, the first 16 characters of the checksum and the pipeline number. Changing any of them
  // gives a new space, and stored embeddings stop being comparable.
  EXPECT_EQ((*enc)->space_id(), "resnet34lm:0123456789abcdef:p1");
}

TEST(Encoder, EmbedsUnitVectorsAndRefusesWhatItCannotNormalise) {
  auto speech = testing::speech(false);
  // Guards the fixed offsets below: the longest clip ends at 8,000 + 32,000 = 40,000, and slicing
  // a span past its end is undefined.
  ASSERT_GT(speech.size(), 48000u);
  auto ok = fixture_model(encoder_row(), "encoder.onnx");
  auto enc = OnnxEncoder::load(ok->row, ok->origin(), 1);
  ASSERT_TRUE(enc);
  // At 16 kHz, 25 ms is 400 samples, so 399 is the longest clip refused and 400, tried next, the
  // shortest accepted.
  auto short_clip = (*enc)->embed(std::span<const float>(speech).first(399));
  ASSERT_FALSE(short_clip);
  EXPECT_EQ(short_clip.error().to_string(), "clip is shorter than one 25 ms analysis window");
  for (size_t n : {size_t{400}, size_t{32000}}) {
    auto e = (*enc)->embed(std::span<const float>(speech).subspan(8000, n));
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_EQ(e->size(), 256u);
    // For a unit vector the squares add up to 1; the tolerance allows for float rounding over 256
    // terms.
    float sq = 0.0f;
    for (float v : *e) sq += v * v;
    EXPECT_NEAR(sq, 1.0f, 1e-5f);
  }

  // The model left its output width open, so the loader had nothing to compare and the check falls
  // to the first `embed`.
  auto open = fixture_model(encoder_row(), "encoder_open_192.onnx");
  auto e192 = OnnxEncoder::load(open->row, open->origin(), 1);
  ASSERT_TRUE(e192);
  auto r192 = (*e192)->embed(std::span<const float>(speech).first(16000));
  ASSERT_FALSE(r192);
  EXPECT_EQ(r192.error().to_string(),
            "speaker model tensor shape: the model produced 192 values, but the registry row declares 256");

  // An all-zero output has no direction. Dividing by its norm would fill the vector with NaN, so
  // it is an error instead.
  auto zero = fixture_model(encoder_row(), "encoder_zero.onnx");
  auto ez = OnnxEncoder::load(zero->row, zero->origin(), 1);
  ASSERT_TRUE(ez);
  auto rz = (*ez)->embed(std::span<const float>(speech).first(16000));
  ASSERT_FALSE(rz);
  EXPECT_EQ(rz.error().to_string(),
            "speaker inference: the embedding has a degenerate L2 norm (0); refusing to normalise it");
}

TEST(Encoder, BothLayoutsGiveTheSameEmbedding) {
  // The transposed model reads mel bin 0 of every frame first; fed right, it agrees.
  auto speech = testing::speech(true);
  auto a = fixture_model(encoder_row(), "encoder.onnx");
  auto b = fixture_model(encoder_row(), "encoder_transposed.onnx");
  auto ea = OnnxEncoder::load(a->row, a->origin(), 1);
  auto eb = OnnxEncoder::load(b->row, b->origin(), 1);
  ASSERT_TRUE(ea && eb);
  auto clip = std::span<const float>(speech).subspan(4000, 24000);
  auto va = (*ea)->embed(clip);
  auto vb = (*eb)->embed(clip);
  ASSERT_TRUE(va && vb);
  // Compared with a tolerance, since two different graphs need not round alike.
  for (size_t i = 0; i < va->size(); ++i) EXPECT_NEAR((*va)[i], (*vb)[i], 1e-5f) << i;
}

TEST(Encoder, DegenerateNormsAreNamedInShortestForm) {
  // A simple `norm <= 0` test would let infinity and NaN through, as NaN fails every ordered
  // comparison. Both therefore need refusing explicitly, and the message names the value.
  const std::vector<float> inf = {std::numeric_limits<float>::infinity(), 1.0f};
  auto r = normalise_embedding(inf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "speaker inference: the embedding has a degenerate L2 norm (inf); refusing to normalise it");
  const std::vector<float> nan = {std::nanf(""), 1.0f};
  auto n = normalise_embedding(nan);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().to_string(),
            "speaker inference: the embedding has a degenerate L2 norm (NaN); refusing to normalise it");
}

TEST(Segmenter, RunsOfTheFixtureFollowEachStretchsLevel) {
  auto m = fixture_model(segmenter_row(), "segmenter.onnx");
  auto seg = PyannoteSegmenter::load(m->row, m->origin(), 1);
  ASSERT_TRUE(seg);
  // One sample over the limit is refused outright, not cut to fit.
  std::vector<float> too_long(160001, 0.1f);
  auto refused = (*seg)->runs(too_long, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "this segmenter reads at most 160000 samples per window, got 160001");

  std::vector<float> speaker0(120000, 0.1f);
  auto one = (*seg)->runs(speaker0, 500000);
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_EQ(one->size(), 1u);
  // Positions are absolute: the window starts at 500,000, the run begins 855 samples in, and it
  // ends at the last real sample, 500,000 + 120,000 = 620,000, although the window is shorter than
  // the model's 160,000.
  EXPECT_EQ((*one)[0], (SpeechRun{500855, 620000, 0, false}));

  // A clip too short to yield a run gives an empty list, not an error, so callers must handle a
  // window with no speech.
  std::vector<float> short_window(990, 0.1f);
  auto none = (*seg)->runs(short_window, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The class count is compared with the row's 7 when the output arrives, so this model loads and
  // fails on its first window.
  auto six = fixture_model(segmenter_row(), "segmenter_six_classes.onnx");
  auto s6 = PyannoteSegmenter::load(six->row, six->origin(), 1);
  ASSERT_TRUE(s6);
  auto bad = (*s6)->runs(speaker0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "segmentation inference: the model emitted 6 powerset classes, but the registry row says 7");
}

}  // namespace
}  // namespace dravo::speaker
