// Live segmentation of synthetic speech on the real Silero detector: phrases spoken by
// espeak-ng with pauses between them are cut, decoded by a recogniser that knows which
// phrases a span of samples holds, merged across a cut inside a number and joined by
// the recognition join stage.
#if DRAVO_WITH_REAL_VAD

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "asr/silero_vad.h"
#include "core/pipeline_runner/recognition_join.h"
#include "core/pipeline_runner/speech_test_util.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_speech::speak;

// Recognises a span of samples by the phrases whose loudest stretch it contains: the
// text of that set of phrases is scripted, else the phrases' own texts are joined.
class PhraseLifecycle : public AsrLifecycle {
 public:
  // Stores a short fingerprint of the phrase: the kPrint samples from its loudest one on, moved
  // back where they would run past the end. With 1000 samples and the peak at 980, the window
  // starts at min(980, 936) = 936. The span must hold at least kPrint samples, since a whole
  // window is copied. This does not take the lock, so phrases are added before another thread can
  // transcribe.
  void add_phrase(std::span<const float> samples, std::string text) {
    size_t loudest = 0;
    for (size_t i = 0; i < samples.size(); ++i)
      if (std::fabs(samples[i]) > std::fabs(samples[loudest])) loudest = i;
    const size_t from = std::min(loudest, samples.size() - std::min<size_t>(samples.size(), kPrint));
    prints_.push_back({std::vector<float>(samples.begin() + from, samples.begin() + from + kPrint), std::move(text)});
  }
  // Keys are phrase indices in the order of the add_phrase calls, starting at 0. An entry replaces
  // the joined texts only when exactly that set is heard.
  std::map<std::set<size_t>, std::string> texts;

  // A phrase counts as heard when its window occurs in the span sample for sample. This works
  // because the audio reaches the recogniser unchanged; resampling or scaling on the way would
  // make the phrase go unheard, as would a cut through its window. Silence added around the speech
  // makes no difference.
  Result<Transcription, asr::AsrError> transcribe_samples(std::string_view, std::span<const float> s) override {
    std::lock_guard lock(mu_);
    std::set<size_t> heard;
    for (size_t p = 0; p < prints_.size(); ++p)
      if (std::search(s.begin(), s.end(), prints_[p].window.begin(), prints_[p].window.end()) != s.end())
        heard.insert(p);
    Transcription t;
    if (auto it = texts.find(heard); it != texts.end()) {
      t.text = it->second;
    } else {
      // The set is ordered by index, so the texts join in the order the phrases were added,
      // whatever their order in the samples.
      for (size_t p : heard) t.text += (t.text.empty() ? "" : " ") + prints_[p].text;
    }
    t.identity = EngineIdentity{"model-a", "phrases", asr::AsrBackend()};
    return t;
  }
  std::optional<asr::EngineDescriptor> descriptor() override { return resident_; }
  std::optional<asr::EngineDescriptor> try_descriptor() override { return resident_; }
  void unload_after_consumer_panic() override {}
  std::atomic<uint64_t>& in_use() override { return in_use_; }

 private:
  // 64 samples are 4 ms at 16 kHz, short enough to lie within one segment unless a cut falls right
  // at the peak.
  static constexpr size_t kPrint = 64;
  struct Print {
    std::vector<float> window;
    std::string text;
  };
  std::mutex mu_;
  std::vector<Print> prints_;
  asr::EngineDescriptor resident_{"model-a", asr::BackendReport::cpu(), {}, "phrases", 0, 0};
  std::atomic<uint64_t> in_use_{0};
};

// Plays three phrases through the segmentation consumer and the join. The first pause splits a
// number, so the first two segments have to be decoded again as one; the second pause separates
// two whole sentences, which have to stay apart.
TEST(SegmentationSpeech, NumberSpokenAcrossAPauseJoinsIntoTheSentence) {
  if (asr::embedded_silero_model().empty()) GTEST_SKIP() << "built without the Silero model";
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("dravo-segspeech-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<std::string> phrases = {"Please order twenty", "three boxes of paper.", "They arrive on Monday."};

  auto lifecycle = std::make_shared<PhraseLifecycle>();
  // Only a decode that holds both phrases gives "23". Decoded apart they read "twenty" and
  // "three", so the expected text at the end proves that the merge took place.
  lifecycle->texts[{0, 1}] = "Please order 23 boxes of paper.";
  // 4800 zeros, 0.3 s of silence before the first phrase.
  std::vector<float> audio(16000 * 3 / 10, 0.0f);
  for (size_t i = 0; i < phrases.size(); ++i) {
    const auto spoken = speak(phrases[i], dir, static_cast<int>(i));
    ASSERT_FALSE(spoken.empty()) << "espeak-ng or sox failed";
    lifecycle->add_phrase(spoken, phrases[i]);
    audio.insert(audio.end(), spoken.begin(), spoken.end());
    audio.insert(audio.end(), 16000 * 14 / 10, 0.0f);  // a pause well past the 900 ms cut
  }
  fs::remove_all(dir);

  auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
  auto [tx, rx] = rt::channel<std::vector<float>>(4096);
  // A model that fails to load comes back as an error string for the consumer to handle.
  VadFactory vad = []() -> Result<std::unique_ptr<asr::VadEngine>, std::string> {
    auto loaded = asr::SileroVad::load_with_threshold(0.5f);
    if (!loaded) return Err(loaded.error());
    return std::unique_ptr<asr::VadEngine>(std::make_unique<asr::SileroVad>(std::move(*loaded)));
  };
  auto handle = spawn_segmentation_consumer_inner(std::move(rx), dropped, lifecycle, "model-a", vad, SegmenterConfig{},
                                                  [](std::string) {});
  ASSERT_TRUE(handle.has_value());
  // Blocks of 1600 samples, 100 ms each; the last one may be shorter.
  for (size_t at = 0; at < audio.size(); at += 1600)
    ASSERT_TRUE(
        tx.send_blocking(std::vector<float>(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 1600))));
  // Overwriting the sender lets go of the test's end of the channel, which marks the end of the
  // audio. It has to come before the join, which waits for the consumer's result.
  tx = rt::Sender<std::vector<float>>();

  rt::Runtime runtime{rt::RuntimeOptions{.name = "speech-test", .worker_threads = 2}};
  JoinInputs in{rt::Clock::now(),
                60s,
                5s,
                "trace-speech",
                lifecycle,
                "model-a",
                OrphanGauge::create(),
                samples_ms(audio.size(), 16000)};
  // The join gets the same drop counter as the consumer. It stays at 0 here, as each block was
  // sent successfully.
  auto task = resolve_fast_path_watched_from_release_with_budgets(FastPathSegmentation{std::move(*handle), dropped},
                                                                  std::move(in));
  auto outcome = runtime.block_on(std::move(task));
  ASSERT_TRUE(outcome.has_value());
  const auto* done = std::get_if<FastPathCompleted>(&*outcome);
  ASSERT_NE(done, nullptr) << "the join did not complete";
  EXPECT_EQ(done->text, "Please order 23 boxes of paper. They arrive on Monday.");
  EXPECT_EQ(done->segment_count, 2u);  // the merged pair is one segment
  EXPECT_EQ(done->merge_decisions.accepted, 1u);
  EXPECT_EQ(done->strategy, AsrStrategy::Segmented);
}

}  // namespace
}  // namespace dravo::pipeline_runner

#endif  // DRAVO_WITH_REAL_VAD
