// dravo-app dictating with the real Standard model (the test-model step's folder, given
// as the model's folder source): the hold-to-talk key held while a piper voice reads a
// sentence into the virtual microphone, the written sentence pasted into the focused
// test window, and History holding what was pasted. A 77 s dictation of twenty
// sentences is pasted whole, with no word doubled or dropped where segments join and
// the same words on each of three holds, give or take a word the recogniser is unsure
// of; a hold pressed while it is transcribed is told on the overlay, and the Models page
// then reads Standard ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/testing/notice_watch_test_support.h"
#include "app/testing/page_driver_test_support.h"
#include "core/base/test_models.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"
#include "tools/piper_speech/test_dictation.h"

// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app {
namespace {

using testing::file_text;
using testing::wait_for;

void key(Display* d, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), down ? True : False, CurrentTime);
  XFlush(d);
}

// With the hold key down: `speech` into the microphone, a moment after and before it
// nothing, then the key's release.
void speak_and_release(Display* d, const std::filesystem::path& speech) {
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(testing::play_into_microphone(speech), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  key(d, false);
}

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
  key(d, true);
  ASSERT_NO_FATAL_FAILURE(speak_and_release(d, speech));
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

// Measured when this test was written, over six holds: 4 to 6 errors in 168 words (2.4%
// to 3.6%; in process, on the same audio, 2.4%); the bound is the worst rate plus one
// point.
constexpr double kLongDictationMaxWordErrorRate = 0.046;
// Holds of the same file differed by one of its 168 words on two cores, idle or loaded,
// and by three in a cold run on two cores beside the build ("Warehouse"/"warehouse",
// "ask"/"asked", "to morrow"/"tomorrow"); the bound allows one more.
constexpr size_t kHoldsMostWordsApart = 4;

TEST(RealModelDictationApp, ALongDictationIsPastedWholeWithTheSameTextEachTimeAndAHoldMeanwhileIsTold) {
  ASSERT_TRUE(std::getenv("DRAVO_TEST_SERVICES")) << "run this test inside scripts/with-services";
  auto standard = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(standard) << standard.error();
  auto dictation = piper::speak_with_test_voice(piper::long_dictation());
  ASSERT_TRUE(dictation) << dictation.error();

  testing::DictationRun run("dravo-long-dictation", R"("cleanup_mode": "off",)");
  const std::filesystem::path socket = run.root / "page.sock";
  run.extra_env = testing::page_driver_env(socket);
  const std::string model_source = "DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS=" +
                                   std::filesystem::canonical(standard->parent_path()).string();
  run.extra_env.push_back(model_source);
  std::vector<float> samples = dictation->samples;
  // The microphone may take a second and more to open on a loaded machine.
  samples.insert(samples.begin(), piper::kOutputRate * 5 / 2, 0.0f);
  const std::filesystem::path speech = run.root / "long.wav";
  ASSERT_TRUE(piper::write_wav(speech, samples));

  ASSERT_TRUE(run.launch()) << file_text(run.log);
  Display* d = run.window->display();
  std::vector<std::string> texts;
  for (int hold = 0; hold < 3; ++hold) {
    SCOPED_TRACE("hold " + std::to_string(hold + 1));
    ASSERT_TRUE(testing::wait_until(std::chrono::seconds(30), [] { return testing::client_source_outputs().empty(); }));
    run.window->clear_pasted();
    const size_t before = file_text(run.log).size();
    key(d, true);
    ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
    ASSERT_EQ(testing::play_into_microphone(speech), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    key(d, false);
    if (hold == 0) {
      // Pressed again while the release is being transcribed: declined, and said so.
      ASSERT_TRUE(wait_for(std::chrono::seconds(10), [&] {
        return file_text(run.log).find("StopCapture", before) != std::string::npos;
      })) << file_text(run.log);
      key(d, true);
      key(d, false);
    }
    ASSERT_TRUE(wait_for(std::chrono::seconds(180), [&] { return run.window->pasted().count("UTF8_STRING") > 0; }))
        << file_text(run.log);
    ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] {
      return file_text(run.log).find("dictation_complete", before) != std::string::npos;
    })) << file_text(run.log);
    const std::string pasted = run.window->pasted().at("UTF8_STRING");
    const piper::WordErrors errors = piper::word_errors(dictation->written, pasted);
    const std::string record = file_text(run.log).substr(before);
    const size_t asr = record.find("\"asr\":", record.find("\"timings_ms\""));
    std::printf("hold %d: %zu/%zu word errors (%.1f%%), recognition after the release %s ms\n  \"%s\"\n", hold + 1,
                errors.errors, errors.reference, 100 * errors.rate(),
                asr == std::string::npos ? "?" : record.substr(asr + 6, record.find(',', asr) - asr - 6).c_str(),
                pasted.c_str());
    EXPECT_LE(errors.rate(), kLongDictationMaxWordErrorRate);
    EXPECT_EQ(piper::join_faults(dictation->written, pasted), std::vector<std::string>{});
    if (hold == 0) {
      const std::string log = file_text(run.log);
      const size_t declined = log.find("hold-to-talk press declined", before);
      ASSERT_NE(declined, std::string::npos) << log;
      const std::string line = log.substr(declined, log.find('\n', declined) - declined);
      EXPECT_NE(line.find("overlay"), std::string::npos) << line;
    }
    texts.push_back(pasted);
  }
  // The same words on every hold. The sound server's timing decides at which sample of a
  // hold's recording the speech starts, and on a small or loaded machine it differs from
  // hold to hold (on an idle one the recordings were seen equal to the sample). Moved
  // by part of the denoiser's 256-sample hop, the same speech comes out of it 41 to 71 dB
  // below its own level apart, and a word the recogniser is unsure of may change its case
  // or one letter ("Warehouse" or "warehouse", "Novok" or "Novuk", seen on two cores);
  // with the same samples the text is the same to the letter, which the in-process test
  // of the segmentation holds. Words doubled or dropped where segments join show above.
  for (size_t i = 1; i < texts.size(); ++i) {
    EXPECT_LE(piper::word_errors(texts[0], texts[i]).errors, kHoldsMostWordsApart)
        << "hold " << i + 1 << ": \"" << texts[i] << "\"\nhold 1: \"" << texts[0] << "\"";
  }

  // A second start shows the first one's main window: its Models page reads the
  // dictation model in use ready.
  const pid_t first = run.pid;
  run.background = false;
  run.extra_env = {model_source};  // the page driver listens in the first one only
  run.start();
  const pid_t second = std::exchange(run.pid, first);
  int status = 0;
  if (!wait_for(std::chrono::seconds(30), [&] { return ::waitpid(second, &status, WNOHANG) == second; })) {
    ADD_FAILURE() << "the second start did not hand over to the first";
    ::kill(second, SIGKILL);
    ::waitpid(second, &status, 0);
  }
  testing::PageDriver page(socket);
  ASSERT_TRUE(page.connect()) << file_text(run.log);
  const testing::PageAnswer models = page.call("list_asr_models");
  ASSERT_TRUE(models.ok) << models.value;
  const json::Value rows = models.json();
  std::optional<std::string> state;
  bool listed = false;
  if (const json::Array* list = rows.as_array()) {
    for (const json::Value& row : *list) {
      if (row.find("id") && row.find("id")->as_string() && *row.find("id")->as_string() == asr::kStandardModelId) {
        listed = true;
        if (const json::Value* s = row.find("engineState"); s && s->as_string()) state = *s->as_string();
      }
    }
  }
  EXPECT_TRUE(listed) << models.value;
  EXPECT_EQ(state, std::optional<std::string>("ready")) << models.value;
}

// The outcome of the first dictation recorded in the log after `from`: none when there is
// none yet.
std::optional<std::string> outcome_after(const std::string& log, size_t from) {
  const size_t done = log.find("dictation_complete", from);
  if (done == std::string::npos) return std::nullopt;
  const size_t field = log.find("\"outcome\":\"", done);
  if (field == std::string::npos) return std::nullopt;
  const size_t start = field + 11;
  return log.substr(start, log.find('"', start) - start);
}

// Right after the start, while the model still loads: a tap with no speech ends at once
// as a dictation without speech, and a hold 1.5 s later is not refused but hears its
// sentence to the last word (read by the voice that made the recogniser add ", and" or
// ", but" after it); then a silent hold of three seconds ends quietly too. No notice says
// that anything failed or could not start.
TEST(RealModelDictationApp, ATapWithoutSpeechEndsQuietlyAndTheHoldRightAfterHearsItsSentenceToTheEnd) {
  ASSERT_TRUE(std::getenv("DRAVO_TEST_SERVICES")) << "run this test inside scripts/with-services";
  auto standard = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  ASSERT_TRUE(standard) << standard.error();
  auto voice_file = dravo::testing::test_model("piper/en_GB-cori-high.onnx");
  ASSERT_TRUE(voice_file) << voice_file.error();
  auto voice = piper::PiperVoice::load(*voice_file);
  ASSERT_TRUE(voice) << voice.error();
  auto samples = voice->speak("We need eighteen volunteers for the charity run on Saturday.");
  ASSERT_TRUE(samples) << samples.error();

  testing::DictationRun run("dravo-quiet-tap", R"("cleanup_mode": "off",)");
  run.extra_env = {"DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS=" +
                   std::filesystem::canonical(standard->parent_path()).string()};
  const std::filesystem::path speech = run.root / "speech.wav";
  ASSERT_TRUE(piper::write_wav(speech, *samples));
  testing::NoticeWatch notices(run.root / "notices.txt");
  ASSERT_TRUE(run.launch()) << file_text(run.log);
  Display* d = run.window->display();

  size_t before = file_text(run.log).size();
  key(d, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  key(d, false);
  ASSERT_TRUE(wait_for(std::chrono::seconds(10), [&] { return outcome_after(file_text(run.log), before).has_value(); }))
      << file_text(run.log);
  EXPECT_EQ(outcome_after(file_text(run.log), before), std::optional<std::string>("no_speech"));

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  run.window->clear_pasted();
  before = file_text(run.log).size();
  key(d, true);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  ASSERT_NO_FATAL_FAILURE(speak_and_release(d, speech));
  // This dictation also waits for the real model to load.
  ASSERT_TRUE(wait_for(std::chrono::seconds(120), [&] { return run.window->pasted().count("UTF8_STRING") > 0; }))
      << file_text(run.log);
  const std::string pasted = run.window->pasted().at("UTF8_STRING");
  std::printf("pasted \"%s\"\n", pasted.c_str());
  const auto words = piper::score_words(pasted);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), "saturday") << pasted;
  EXPECT_LE(piper::word_errors("We need 18 volunteers for the charity run on Saturday.", pasted).errors, 1u) << pasted;
  EXPECT_EQ(file_text(run.log).find("dictation refused", before), std::string::npos);
  ASSERT_TRUE(
      wait_for(std::chrono::seconds(30), [&] { return outcome_after(file_text(run.log), before).has_value(); }));

  ASSERT_TRUE(testing::wait_until(std::chrono::seconds(30), [] { return testing::client_source_outputs().empty(); }));
  before = file_text(run.log).size();
  key(d, true);
  ASSERT_TRUE(testing::wait_for_recording()) << file_text(run.log);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  key(d, false);
  ASSERT_TRUE(wait_for(std::chrono::seconds(30), [&] { return outcome_after(file_text(run.log), before).has_value(); }))
      << file_text(run.log);
  EXPECT_EQ(outcome_after(file_text(run.log), before), std::optional<std::string>("no_speech"));
  run.stop();
  EXPECT_EQ(notices.count("Dravo: dictation failed"), 0u) << notices.text();
  EXPECT_EQ(notices.text().find("Dravo: couldn't start yet"), std::string::npos) << notices.text();
}

}  // namespace
}  // namespace dravo::app
