// Release to text of a segmented dictation on the real Standard model (DRAVO_TEST_MODELS,
// else the build's test-models folder from `make test-models`): a piper voice's speech
// is fed to the segmentation consumer in 20 ms blocks at the pace of speech, as the
// capture delivers it while the key is held; the clock runs from the last block (the
// release) to the consumer's outcome. A 5 s dictation (the first sentence of
// `piper::long_dictation`) and the 77 s one. Goal, on 2 cores (taskset -c 0,1): the 77 s
// dictation's text within 1 s of the 5 s one's.
//
// Where the 77 s dictation's time after the release goes (2 cores, 2026-12-29): the
// decoding thread is idle at the release (the last live segment's commit ended about 2 s
// earlier), so nothing waits behind live segments. What is left is the final segment,
// the 13.8 s of speech since the last cut at a 1.2 s pause (decoded in 0.9-1.5 s), and
// the final commit's merge with the held window (6.3 s), which the cut suppression makes
// because the segment has number words: its first decode (20.5 s of audio with the 400 ms
// of silence) adds no digit, the texts' numbers being spoken words, so the edge-trimmed
// retry (20.1 s) follows (1.3-1.6 s each). The encoder is about 90% of every decode. So
// about 54 s of audio are decoded after the release against 5.6 s for the 5 s dictation:
// at the engine's 13-16x real time on 2 cores that is 3-4.5 s against 0.35-0.45 s, and
// the goal cannot be met without decoding less than the merges ask. Since the final segment
// is merged only where a number may have been cut (a cut inside speech beside a numeric
// word, or number words either side), that merge is not made (2 cores, 2027-01-01: the 77 s
// dictation 1.84 s → 0.58 s, the 5 s one 385-486 ms as before).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app/engines/real_asr.h"
#include "asr/silero_vad.h"
#include "asr/tdt_fixture_loader.h"
#include "core/base/test_models.h"
#include "core/pipeline_runner/segmentation_consumer.h"
#include "tools/piper_speech/dictation.h"

namespace {

using namespace dravo;
using namespace dravo::pipeline_runner;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlockSamples = 320;  // 20 ms

struct Fixture {
  std::shared_ptr<app::engines::RealAsrLifecycle> lifecycle;
  std::vector<float> short_dictation, long_dictation;
  std::string error;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    auto encoder = dravo::testing::test_model("standard/encoder-model.int8.onnx");
    auto voice_file = dravo::testing::test_model("piper/en_US-ljspeech-medium.onnx");
    if (!encoder || !voice_file) {
      out.error = !encoder ? encoder.error() : voice_file.error();
      return out;
    }
    auto voice = piper::PiperVoice::load(*voice_file);
    if (!voice) {
      out.error = voice.error();
      return out;
    }
    const auto lines = piper::long_dictation();
    auto first = piper::speak_dictation(*voice, lines.first(1));
    auto all = piper::speak_dictation(*voice, lines);
    if (!first || !all) {
      out.error = !first ? first.error() : all.error();
      return out;
    }
    out.short_dictation = std::move(first->samples);
    out.long_dictation = std::move(all->samples);
    out.lifecycle = std::make_shared<app::engines::RealAsrLifecycle>(
        std::make_shared<asr::AsrLifecycle>(asr::testing::tdt_folder_loader(encoder->parent_path()), std::nullopt));
    // Resident before the first dictation, as the hold's prewarm leaves it.
    auto warm = out.lifecycle->transcribe_samples("parakeet-tdt-0.6b-v3-int8-prs", out.short_dictation);
    if (!warm) out.error = warm.error().to_string();
    return out;
  }();
  return f;
}

VadFactory silero() {
  return []() -> Result<std::unique_ptr<asr::VadEngine>, std::string> {
    auto loaded = asr::SileroVad::load_with_threshold(0.5f);
    if (!loaded) return Err(loaded.error());
    return std::unique_ptr<asr::VadEngine>(std::make_unique<asr::SileroVad>(std::move(*loaded)));
  };
}

void run(benchmark::State& state, const std::vector<float>& audio) {
  Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double release_ms = 0, merge_ms = 0, tail_ms = 0;
  for (auto _ : state) {
    auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
    auto [tx, rx] = rt::channel<std::vector<float>>(audio.size() / kBlockSamples + 1);
    auto consumer =
        spawn_segmentation_consumer_inner(std::move(rx), dropped, f.lifecycle, "parakeet-tdt-0.6b-v3-int8-prs",
                                          silero(), SegmenterConfig{}, asr::FailureNotifier());
    if (!consumer) {
      state.SkipWithError(consumer.error().to_string().c_str());
      return;
    }
    const auto started = Clock::now();
    for (size_t at = 0; at < audio.size(); at += kBlockSamples) {
      std::this_thread::sleep_until(started + std::chrono::microseconds(at * 1000000 / 16000));
      const auto end = audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + kBlockSamples));
      (void)tx.try_send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at), end));
    }
    tx = rt::Sender<std::vector<float>>();
    const auto released = Clock::now();
    auto outcome = consumer->join();
    release_ms = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    if (!outcome || !*outcome) {
      state.SkipWithError("the segmentation consumer failed");
      return;
    }
    merge_ms = 0;
    tail_ms = static_cast<double>((*outcome)->tail_decode_ms);
    for (const auto& d : (*outcome)->merge_decisions) merge_ms += static_cast<double>(d.merge_input_ms);
    state.counters["segments"] = static_cast<double>((*outcome)->segment_count);
    state.counters["merges"] = static_cast<double>((*outcome)->merge_decisions.size());
  }
  state.counters["release_to_text_ms"] = release_ms;
  state.counters["merged_audio_ms"] = merge_ms;
  state.counters["tail_decode_ms"] = tail_ms;
}

void BM_SegmentedReleaseToText5s(benchmark::State& state) { run(state, fixture().short_dictation); }
void BM_SegmentedReleaseToText77s(benchmark::State& state) { run(state, fixture().long_dictation); }
BENCHMARK(BM_SegmentedReleaseToText5s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SegmentedReleaseToText77s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
