/*
 * Runs the decoder and the engines on small fixture models. The decoder tests load a fixture
 * folder directly, while the engine tests go by model id through the registry, a download from a
 * loopback hub and the cache. Besides the recognised text, they fix the order of the loading
 * steps, using the hub's request log and the cache state to tell whether a refusal came before or
 * after the fetch.
 */
#include "asr/parakeet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "asr/load_engine.h"
#include "asr/models.h"
#include "core/asr/hub/loopback_hub_test_util.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

fs::path fixture(const char* name) { return fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / name; }

// 1 s of silence, 1 s of a 440 Hz tone, 1 s of silence.
std::vector<float> tone_clip() {
  // At 16 kHz the 48000 samples last 3 s and the tone fills samples 16000 to 31999, which is why
  // the first token is expected near 1.0 s.
  std::vector<float> v(48000, 0.0f);
  for (size_t i = 16000; i < 32000; ++i) {
    v[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return v;
}

TEST(TdtModel, DecodesTokensWithDurations) {
  auto model = tdt::TdtModel::load(fixture("model"));
  ASSERT_TRUE(model) << model.error();
  auto r = model->transcribe(tone_clip());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "the quick brown foxes");
  ASSERT_EQ(r->tokens.size(), 5u);
  EXPECT_EQ(r->tokens[0].text, " the");
  EXPECT_EQ(r->tokens[4].text, "es");
  EXPECT_EQ(r->tokens[0].start_s, r->tokens[1].start_s);  // duration 0: same frame
  // The second token has duration 1, so the third starts one encoder frame, 0.08 s, later.
  EXPECT_DOUBLE_EQ(r->tokens[2].start_s, r->tokens[1].start_s + 0.08);
  EXPECT_NEAR(r->tokens[0].start_s, 1.0, 0.1);
}

TEST(TdtModel, SilenceAndEmptyClipsGiveNoText) {
  auto model = tdt::TdtModel::load(fixture("model")).value();
  // These take different paths: a second of silence is 100 counted frames and goes through the
  // encoder, whereas the empty clip returns before it.
  EXPECT_EQ(model.transcribe(std::vector<float>(16000, 0.0f)).value().text, "");
  EXPECT_EQ(model.transcribe({}).value().text, "");
}

TEST(TdtModel, RefusesIncompleteFolders) {
  // The vocabulary is read before the graphs are opened, so its absence is the error reported
  // whatever else the folder lacks.
  auto missing = tdt::TdtModel::load(fixture("broken"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("vocab.txt"));
  auto bad = tdt::TdtModel::load(fixture("badvocab"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("has no token id"));
  EXPECT_FALSE(tdt::TdtModel::load(fixture("nowhere")));
}

TEST(NormalizePerBand, ZeroMeanUnitDeviation) {
  // Two bands of three frames. The first has mean 2 and sample deviation 1; the tolerance leaves
  // room for the small constant added to the deviation. The second is constant, so its values come
  // out as exactly 0.
  std::vector<float> v = {1, 2, 3, 5, 5, 5};
  tdt::normalize_per_band(v, 2, 3);
  EXPECT_NEAR(v[0], -1.0f, 1e-4);
  EXPECT_NEAR(v[1], 0.0f, 1e-4);
  EXPECT_NEAR(v[2], 1.0f, 1e-4);
  EXPECT_EQ(v[4], 0.0f);
}

// Engines loaded by id from a cache the download code fills from the loopback hub.
class EngineLoading : public ::testing::Test {
 protected:
  // Relies on the registry's order: row 0 is the standard model and row 1 the streaming one. The
  // files are served under the repo and file names those rows ask for, so the normal download code
  // finds them.
  void SetUp() override {
    const auto& standard = registry()[0];
    testing::serve_folder(hub, *standard.source.repo, fixture("model"), standard.source.files);
    const auto& instant = registry()[1];
    testing::serve_folder(hub, *instant.source.repo, fs::path(DRAVO_ASR_FIXTURES) / "nemotron" / "inline",
                          instant.source.files);
  }
  // Must be declared before env, which is constructed from it and, as the later member, is
  // destroyed first.
  testing::LoopbackHub hub;
  testing::HubEnvironment env{hub};
};

TEST_F(EngineLoading, StandardModelLoadsAndTranscribes) {
  auto engine = load_engine("parakeet-tdt-0.6b-v3-int8-prs", BackendPreference::Auto);
  ASSERT_TRUE(engine) << engine.error().to_string();
  EXPECT_EQ((*engine)->name(), "parakeet-tdt-onnx");
  EXPECT_EQ((*engine)->engine_class(), 1);
  auto report = (*engine)->backend_report();
  // The label repeats the preference that was asked for, while in_force shows what Auto was
  // resolved to.
  EXPECT_EQ(report.label, "auto");
  EXPECT_EQ(report.in_force, AsrBackend(AsrBackend::Kind::Cpu));
  auto t = (*engine)->transcribe(tone_clip());
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->text, "the quick brown foxes");
  EXPECT_EQ(t->model_id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_THAT(t->engine, StartsWith("parakeet-tdt ("));
  ASSERT_EQ(t->words.size(), 5u);
  EXPECT_NEAR(t->words[0].start_ms, 1000, 100);
  // One encoder frame of 0.08 s, now in whole milliseconds.
  EXPECT_EQ(t->words[2].start_ms - t->words[1].start_ms, 80u);
  EXPECT_TRUE(is_cached("parakeet-tdt-0.6b-v3-int8-prs"));
}

TEST_F(EngineLoading, RetiredIdLoadsItsSuccessor) {
  auto engine = load_engine("whisper-small", BackendPreference::Auto);
  ASSERT_TRUE(engine) << engine.error().to_string();
  // The engine reports the id it really loaded, not the retired one it was asked for.
  EXPECT_EQ((*engine)->model_id(), "parakeet-tdt-0.6b-v3-int8-prs");
}

TEST_F(EngineLoading, InstantModelLoadsTheStreamingEngine) {
  auto engine = load_engine("nemotron-speech-streaming-en-0.6b", BackendPreference::Cuda);
  ASSERT_TRUE(engine) << engine.error().to_string();
  // The row's kind selects the engine: the same load_engine call that gave class 1 for the
  // standard model gives another name and class 0 here.
  EXPECT_EQ((*engine)->name(), "nemotron-streaming");
  EXPECT_EQ((*engine)->engine_class(), 0);
  EXPECT_TRUE((*engine)->model_size_mib().has_value());
}

TEST_F(EngineLoading, RefusalsBeforeAnyDownload) {
  struct Case {
    std::function<Result<std::unique_ptr<AsrEngine>, AsrError>()> load;
    std::string text;
  };
  // The two loaders return pointers to different engine types. This converts either result to the
  // base pointer, so that one table can hold calls to both loaders and to load_engine.
  auto up = [](auto r) -> Result<std::unique_ptr<AsrEngine>, AsrError> {
    if (!r) return Err(r.error());
    return std::unique_ptr<AsrEngine>(std::move(*r));
  };
  // The loads are wrapped in lambdas and run in the loop below. An unknown id given to load_engine
  // lists the known ids; a known id of the wrong kind names both the row's kind and the one
  // expected.
  const Case cases[] = {
      {[] { return load_engine("parakeet-tdt-0.6b-v3-int2", BackendPreference::Auto); },
       "asr model not found: \"parakeet-tdt-0.6b-v3-int2\" is not a known model id (known ids: "
       "parakeet-tdt-0.6b-v3-int8-prs, nemotron-speech-streaming-en-0.6b)"},
      {[] { return load_engine("", BackendPreference::Auto); },
       "asr model not found: \"\" is not a known model id (known ids: parakeet-tdt-0.6b-v3-int8-prs, "
       "nemotron-speech-streaming-en-0.6b)"},
      {[&] { return up(ParakeetTdtEngine::load("nemotron-speech-streaming-en-0.6b", BackendPreference::Auto)); },
       "asr model not found: \"nemotron-speech-streaming-en-0.6b\" is a NemotronStreaming model, not parakeet-tdt-onnx"},
      {[&] { return up(ParakeetAsrEngine::load("parakeet-tdt-0.6b-v3-int8-prs", BackendPreference::Auto)); },
       "asr model not found: \"parakeet-tdt-0.6b-v3-int8-prs\" is a ParakeetTdt model, not parakeet"},
      {[&] { return up(ParakeetAsrEngine::load("nemotron-speech-streaming-en-0.6b", BackendPreference::Auto)); },
       "asr model not found: \"nemotron-speech-streaming-en-0.6b\" is a NemotronStreaming model, not parakeet"},
  };
  for (const auto& c : cases) {
    auto r = c.load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // An empty request log shows that no refusal above got as far as the download.
  EXPECT_TRUE(hub.requests().empty());
}

// Metal is refused when the preference is resolved, which prepare does after the download, so the
// model is cached although the load fails.
TEST_F(EngineLoading, UnsupportedBackendComesAfterTheFetch) {
  auto r = ParakeetTdtEngine::load("parakeet-tdt-0.6b-v3-int8-prs", BackendPreference::Metal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AsrError::Kind::UnsupportedBackend);
  EXPECT_TRUE(is_cached("parakeet-tdt-0.6b-v3-int8-prs"));
}

TEST_F(EngineLoading, BrokenFilesNameTheFolderQuoted) {
  const auto& standard = registry()[0];
  // Replaces the good vocabulary from SetUp. The download itself succeeds, and the failure comes
  // from reading the file, hence InferenceFailed rather than ModelNotFound.
  testing::serve_folder(hub, *standard.source.repo, fixture("badvocab"), {"vocab.txt"});
  auto r = ParakeetTdtEngine::load("parakeet-tdt-0.6b-v3-int8-prs", BackendPreference::Auto);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AsrError::Kind::InferenceFailed);
  fs::path folder = env.cache_root() / "models--istupakov--parakeet-tdt-0.6b-v3-onnx" / "snapshots" / hub.commit;
  EXPECT_THAT(r.error().detail(),
              StartsWith("failed to load parakeet-tdt model \"parakeet-tdt-0.6b-v3-int8-prs\" from "));
  // The single quotes come from shell_quote and belong to the command the user is told to run.
  EXPECT_THAT(r.error().detail(),
              EndsWith("delete the directory to force a re-download: rm -r '" + folder.string() + "'"));
}

}  // namespace
}  // namespace dravo::asr
