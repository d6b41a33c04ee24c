// What the silence after a dictation's segment costs and buys, on the real Standard model
// (DRAVO_TEST_MODELS, else the build's test-models folder from `make test-models`): the
// sentences of bench/data/tail_sentences.tsv (none of them in a test), read by the three
// piper voices at full level and 20 dB lower, each after 300 ms of silence and either cut
// at its last loud sample or followed by 300 ms of silence, with a microphone's floor, are
// decoded as they are and as a dictation's segment is (followed by
// `kDecodeTailSilenceSamples` of digital silence). Counters per form: the word error rate
// after normalisation, the clips whose text ends with a word after the sentence's last one
// (", and"), the clips that lose their last word, the clips worse than the plain decode,
// and the decode time.
//
// Measured (2027-01-01, 13 cores, AVX-512 kernels, 288 clips) over the tails the recogniser
// could be given: plain 7.97% with 6 words added at the end; 0.5 s of silence 6.45%, 1.0 s
// 5.96%, 1.2 s 6.50%, 1.5 s 6.27%, none of them adding a word; 1.5 s with the normalisation
// statistics taken over the speech alone 8.74%, and with the tail set to the speech's own
// 5th-percentile level 7.89%. The 1.5 s decode is worse than the plain one on 23 clips and
// better on 28, and costs 14% more decode time; the shorter tails cost less but let a
// sentence cut at its last sample end with ", and" in the in-process tests, so the
// dictation keeps 1.5 s. With clock times written one way (252 clips of these 21
// sentences): plain 4.96%, 3 words added at the end, 8 clips without their last word;
// 1.5 s 3.12%, none of either, 21 clips worse than plain; decode time +16%.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/engines/real_asr.h"
#include "asr/tdt_fixture_loader.h"
#include "core/base/test_models.h"
#include "core/normalize/stage.h"
#include "core/pipeline_runner/segmenter.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

namespace {

using namespace dravo;
using Clock = std::chrono::steady_clock;

constexpr const char* kModel = "parakeet-tdt-0.6b-v3-int8-prs";
constexpr float kLoudSample = 3e-3f;  // the clip's end: its last sample at least this loud

// A microphone's floor, never exact zeros, the same in every run.
void add_floor(std::vector<float>& audio) {
  uint32_t state = 777;
  for (float& v : audio) {
    state = state * 1664525u + 1013904223u;
    v += 1e-5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
}

struct Form {
  size_t errors = 0, words = 0, added_end = 0, lost_end = 0, worse = 0;
  double decode_ms = 0;
};

void BM_TailSilence(benchmark::State& state) {
  auto encoder = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  auto table = piper::read_sentences(std::filesystem::path(DRAVO_SOURCE_DIR) / "bench/data/tail_sentences.tsv");
  if (!encoder || !table) {
    state.SkipWithError(!encoder ? encoder.error().c_str() : table.error().c_str());
    return;
  }
  app::engines::RealAsrLifecycle lifecycle(
      std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(encoder->parent_path()), std::nullopt));
  const auto stage = normalize::NormalizeStage::from_settings({}, {});
  Form plain, tailed;
  size_t clips = 0;
  for (auto _ : state) {
    for (const char* voice_name :
         {"piper/en_US-ljspeech-medium.onnx", "piper/en_GB-cori-high.onnx", "piper/en_US-john-medium.onnx"}) {
      auto file = dravo::testing::test_model(voice_name);
      if (!file) return state.SkipWithError(file.error().c_str());
      auto voice = piper::PiperVoice::load(*file);
      if (!voice) return state.SkipWithError(voice.error().c_str());
      for (const piper::Sentence& sentence : *table) {
        auto clip = voice->speak(sentence.spoken);
        if (!clip) return state.SkipWithError(clip.error().c_str());
        size_t loud_end = clip->size();
        while (loud_end > 0 && std::fabs((*clip)[loud_end - 1]) < kLoudSample) --loud_end;
        const auto last = piper::score_words(sentence.written);
        for (float gain : {1.0f, 0.1f}) {
          for (bool cut : {true, false}) {
            std::vector<float> audio(16000 * 3 / 10, 0.0f);
            for (size_t i = 0; i < (cut ? loud_end : clip->size()); ++i) audio.push_back((*clip)[i] * gain);
            if (!cut) audio.insert(audio.end(), 16000 * 3 / 10, 0.0f);
            add_floor(audio);
            ++clips;
            size_t plain_errors = 0;
            for (Form* form : {&plain, &tailed}) {
              std::vector<float> heard = audio;
              if (form == &tailed) heard.resize(audio.size() + pipeline_runner::kDecodeTailSilenceSamples, 0.0f);
              const auto started = Clock::now();
              auto result = lifecycle.transcribe_samples(kModel, heard);
              form->decode_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
              if (!result) return state.SkipWithError(result.error().to_string().c_str());
              const std::string text = stage.run(result->text).text;
              const auto errors = piper::word_errors(sentence.written, text);
              form->errors += errors.errors;
              form->words += errors.reference;
              const auto words = piper::score_words(text);
              const bool said_last = std::find(words.begin(), words.end(), last.back()) != words.end();
              if (!words.empty() && words.back() != last.back() && said_last) ++form->added_end;
              if (!said_last) ++form->lost_end;
              if (form == &plain) plain_errors = errors.errors;
              if (form == &tailed && errors.errors > plain_errors) ++form->worse;
            }
          }
        }
      }
    }
  }
  for (auto [name, form] : {std::pair<const char*, Form*>{"plain", &plain}, {"tail", &tailed}}) {
    const std::string n(name);
    state.counters[n + "_wer_pct"] = form->words ? 100.0 * static_cast<double>(form->errors) / form->words : 0.0;
    state.counters[n + "_added_end"] = static_cast<double>(form->added_end);
    state.counters[n + "_lost_end"] = static_cast<double>(form->lost_end);
    state.counters[n + "_decode_ms"] = form->decode_ms;
  }
  state.counters["tail_worse_clips"] = static_cast<double>(tailed.worse);
  state.counters["clips"] = static_cast<double>(clips);
}
BENCHMARK(BM_TailSilence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
