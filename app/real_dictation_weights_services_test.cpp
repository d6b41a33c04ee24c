// dravo-app dictating with the real Standard model (the test-model step's folder, given
// as the model's folder source): the hold-to-talk key held while a piper voice reads a
// sentence into the virtual microphone, the written sentence pasted into the focused
// test window, and History holding what was pasted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/testing/dictation_run_test_support.h"
#include "core/base/test_models.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::app {
namespace {

using testing::file_text;
using testing::wait_for;

TEST(RealModelDictationApp, ASpokenSentenceIsPastedWrittenAndKeptInHistory) {
  ASSERT_TRUE(std::getenv("DRAVO_TEST_SERVICES")) << "run this test inside scripts/with-services";
  auto standard = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(standard) << standard.error();
  auto voice_file = dravo::testing::test_model("piper/en_US-ljspeech-medium.onnx");
  ASSERT_TRUE(voice_file) << voice_file.error();
  auto table = piper::read_sentences(piper::sentence_table());
  ASSERT_TRUE(table) << table.error();
  const auto it = std::find_if(table->begin(), table->end(), [](const piper::Sentence& s) { return s.id == "money"; });
  ASSERT_NE(it, table->end());
  const piper::Sentence sentence = *it;

  testing::DictationRun run("dravo-real-dictation", R"("cleanup_mode": "off",)");
  run.extra_env = {"DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS=" +
                   std::filesystem::canonical(standard->parent_path()).string()};
  auto voice = piper::PiperVoice::load(*voice_file);
  ASSERT_TRUE(voice) << voice.error();
  auto samples = voice->speak(sentence.spoken);
  ASSERT_TRUE(samples) << samples.error();
  // Two and a half seconds of silence first: the microphone may take a second and more
  // to open on a loaded machine, and speech played before that is lost.
  samples->insert(samples->begin(), piper::kOutputRate * 5 / 2, 0.0f);
  const std::filesystem::path speech = run.root / "speech.wav";
  ASSERT_TRUE(piper::write_wav(speech, *samples));

  ASSERT_TRUE(run.launch()) << file_text(run.log);
  run.window->clear_pasted();
  Display* d = run.window->display();
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), True, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
  const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
  ASSERT_EQ(std::system(("paplay --latency-msec=20 -d " + feed + " '" + speech.string() + "'").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), False, CurrentTime);
  XFlush(d);
  // The first dictation also waits for the real model to load.
  ASSERT_TRUE(wait_for(std::chrono::seconds(120), [&] { return run.window->pasted().count("UTF8_STRING") > 0; }))
      << file_text(run.log);
  const std::string pasted = run.window->pasted().at("UTF8_STRING");
  std::printf("spoken \"%s\", pasted \"%s\"\n", sentence.spoken.c_str(), pasted.c_str());
  const piper::WordErrors errors = piper::word_errors(sentence.written, pasted);
  EXPECT_LE(errors.errors, 1u) << "expected \"" << sentence.written << "\", pasted \"" << pasted << "\"";

  EXPECT_NE(pasted.find("$42.50"), std::string::npos) << pasted;
  // History is read once the dictation's record is written and the application is gone.
  EXPECT_TRUE(wait_for(std::chrono::seconds(30), [&] {
    return file_text(run.log).find("dictation_complete") != std::string::npos;
  })) << file_text(run.log);
  run.stop();
  auto store = pipeline_runner::LmdbTraceStore::open(run.data / "history.redb");
  ASSERT_TRUE(store);
  auto recent = (*store)->recent(1);
  ASSERT_TRUE(recent && recent->size() == 1u);
  const auto& entry = recent->front();
  EXPECT_EQ(entry.trace.outcome, pipeline_runner::DictationOutcome::Pasted);
  ASSERT_TRUE(entry.raw_text);
  const std::string kept = entry.cleaned_text.value_or(*entry.raw_text);
  EXPECT_EQ(piper::word_errors(kept, pasted).errors, 0u) << kept;
  EXPECT_EQ(entry.trace.engine.asr_model, asr::kStandardModelId);
}

}  // namespace
}  // namespace dravo::app
