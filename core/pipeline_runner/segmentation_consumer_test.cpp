/*
 * Drives the consumer through its real threads with synthetic audio: tones whose sample value is a
 * marker, silence between them, and a scripted recogniser that answers by marker. The fixture
 * sends the audio in blocks, closes the channel and joins, so a test sees the finished result
 * together with what the recogniser and the failure observer received. The tests cover joining,
 * merging across a pause, cutting during a slow decode, silent endings, alignment after a lead-in,
 * and aborts. Two tables at the top check the text helpers without threads.
 */
#include "core/pipeline_runner/segmentation_consumer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/pipeline_runner/segmentation_fakes.h"

namespace dravo::pipeline_runner {
namespace {

using testing::append;
using testing::marker;
using testing::MarkerVad;
using testing::ScriptedLifecycle;
using testing::silence;
using testing::tone;

// The rows cover the dot rule: one dot goes before a lower-case start, two dots stay, and an
// upper-case start keeps the dot. The accented row needs the Unicode lower-case test, as its first
// letter lies outside a to z. Blank texts add no space.
TEST(JoinSegmentTexts, Table) {
  struct Case {
    std::vector<std::string> in;
    std::string out;
  } cases[] = {
      {{"It was done.", "and then"}, "It was done and then"},
      {{"Wait..", "and"}, "Wait.. and"},
      {{"  ", "", "Yes."}, "Yes."},
      {{"Done.", "Then"}, "Done. Then"},
      {{"fin.", "\u00e9t\u00e9"}, "fin \u00e9t\u00e9"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_segment_texts(c.in), c.out);
}

TEST(SegmentationOutcome, DeliveredRunaway) {
  SegmentationOutcome out;
  out.text = "1 1 1 1 1 1";  // runs of digits are broken by the blanks
  EXPECT_FALSE(out.delivered_runaway());
  out.text = "111111";
  EXPECT_TRUE(out.delivered_runaway());
}

// Members are set before run is called and persist between calls within one test, so a test that
// runs twice has to reset the counters, inputs or observed messages it checks again.
struct ConsumerRun : ::testing::Test {
  std::shared_ptr<ScriptedLifecycle> asr = std::make_shared<ScriptedLifecycle>();
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<std::string> observed;
  VadFactory vad_factory = [] {
    return Result<std::unique_ptr<asr::VadEngine>, std::string>(std::make_unique<MarkerVad>());
  };

  // Feeds `audio` in 100 ms blocks through a real consumer thread and joins it.
  SegmentationResult run(const std::vector<float>& audio, std::function<void(size_t)> before_block = nullptr) {
    // The queue holds 1024 blocks of 100 ms, about 102 s of audio, so the short captures used here
    // fit even if the consumer reads nothing.
    auto [tx, rx] = rt::channel<std::vector<float>>(1024);
    asr::FailureNotifier observer = [this](std::string text) { observed.push_back(std::move(text)); };
    auto handle = spawn_segmentation_consumer_inner(std::move(rx), dropped, asr, "model-a", vad_factory,
                                                    SegmenterConfig{}, std::move(observer));
    EXPECT_TRUE(handle.has_value());
    // 1600 samples are 100 ms at 16 kHz. The consumer regroups them into pieces of 320 samples,
    // five to a full block; the last block may be shorter.
    for (size_t at = 0, i = 0; at < audio.size(); at += 1600, ++i) {
      if (before_block) before_block(i);
      (void)tx.send_blocking(std::vector<float>(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 1600)));
    }
    // Replacing the sender closes the channel, which ends the consumer's receive loop and makes it
    // take the final segment. Without this the join below would never return.
    tx = rt::Sender<std::vector<float>>();
    auto joined = handle->join();
    EXPECT_TRUE(joined.has_value());
    // The count is raised before the thread starts and lowered by a guard in its body, so after
    // the join it must be back to zero on aborts and panics too.
    EXPECT_EQ(asr->in_use_count.load(), 0u);
    return joined ? std::move(*joined) : Err(SegmentationAbort::dropped());
  }
};

TEST_F(ConsumerRun, NumberSpokenAcrossAPauseIsMerged) {
  asr->words = {{20, "twenty"}, {3, "three"}, {1, "Hello."}, {2, "and so"}};
  // Scripts the decode of the merged window, which holds both markers; the separate decodes give
  // "twenty" and "three".
  asr->texts[{20, 3}] = "23";
  std::vector<float> audio = tone(1024, marker(1));
  append(audio, silence(1000));
  append(audio, tone(2016, marker(20)));
  append(audio, silence(1000));
  append(audio, tone(1024, marker(3)));
  append(audio, silence(1000));
  append(audio, tone(1024, marker(2)));
  auto r = run(audio);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "Hello. 23 and so");  // "23" is not lower-case: the dot stays
  // Four words are spoken but three texts emitted, because the merged window counts as one.
  EXPECT_EQ(r->segment_count, 3u);
  ASSERT_EQ(r->merge_decisions.size(), 1u);
  EXPECT_EQ(r->merge_decisions[0].kind, MergeDecisionKind::Accepted);
  EXPECT_EQ(r->merge_decisions[0].merged_text, "23");
  ASSERT_TRUE(r->identity);
  EXPECT_TRUE(observed.empty());
}

// While a decode holds the engine, the segmenter goes on analysing and cutting the audio
// that arrives; the texts still come out in the order spoken.
TEST_F(ConsumerRun, SegmenterKeepsCuttingWhileADecodeRuns) {
  struct GatedLifecycle : ScriptedLifecycle {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    Result<Transcription, asr::AsrError> transcribe_samples(std::string_view id, std::span<const float> s) override {
      // Blocks the decoding thread before the base class sees the call, so its call count stays at
      // 0 while the gate is shut.
      gate.wait();
      return ScriptedLifecycle::transcribe_samples(id, s);
    }
  };
  struct WatchingVad : MarkerVad {
    // Shared with the test because the engine itself is created and destroyed on the consumer's
    // side.
    std::shared_ptr<std::atomic<bool>> saw_last;
    Result<asr::VadAnalysis, asr::AsrError> analyze(std::span<const float> samples, uint32_t rate) override {
      // Exact float comparison works here since a tone carries its marker value unchanged in its
      // samples.
      if (std::find(samples.begin(), samples.end(), marker(3)) != samples.end()) saw_last->store(true);
      return MarkerVad::analyze(samples, rate);
    }
  };
  auto gated = std::make_shared<GatedLifecycle>();
  gated->words = {{1, "one way"}, {2, "or another"}, {3, "at last"}};
  asr = gated;
  auto saw_last = std::make_shared<std::atomic<bool>>(false);
  vad_factory = [saw_last] {
    auto vad = std::make_unique<WatchingVad>();
    vad->saw_last = saw_last;
    return Result<std::unique_ptr<asr::VadEngine>, std::string>(std::move(vad));
  };
  std::vector<float> audio;
  for (int k = 1; k <= 3; ++k) {
    append(audio, tone(1024, marker(k)));
    append(audio, silence(1000));
  }
  // Needs a thread of its own: run blocks in its join until the decodes finish, and they cannot
  // start before the gate opens.
  std::thread opener([&] {
    // The third word is analysed while the first segment's decode is still held up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline turns a segmenter that waits for the decode into a failed expectation; the gate
    // is opened either way, so the test cannot hang on it.
    while (!saw_last->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(saw_last->load()) << "the segmenter waited for the decode";
    EXPECT_EQ(gated->transcribe_calls, 0);
    gated->open.set_value();
  });
  auto r = run(audio);
  opener.join();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->text, "one way or another at last");
  EXPECT_EQ(r->segment_count, 3u);
}

TEST_F(ConsumerRun, EmptyCaptureDecodesNothing) {
  // No block is sent, yet the consumer still submits a final segment. It holds no speech, so no
  // engine is called and no identity is recorded.
  auto r = run({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(r->segment_count, 0u);
  EXPECT_FALSE(r->identity);
  EXPECT_EQ(r->tail_decode_ms, 0u);
  EXPECT_EQ(asr->transcribe_calls, 0);
}

// A pause before the release leaves a final segment of silence; decoded, the recogniser
// would hear words in it. A final segment with speech is decoded as before.
TEST_F(ConsumerRun, ASilentFinalSegmentIsNotDecoded) {
  asr->words = {{1, "Hello."}, {2, "Goodbye."}};
  asr->texts[{}] = "Thank you.";  // what the real recogniser hears in a pause
  struct Case {
    std::vector<uint32_t> speech_then_silence_ms;  // alternating, from speech
    std::string text;
    int decodes;
  } cases[] = {
      {{1024, 1500}, "Hello.", 1},
      {{1024, 2000}, "Hello.", 1},
      {{1024, 1000, 1024, 1200}, "Hello. Goodbye.", 2},
      {{1024, 1000, 1024, 300}, "Hello. Goodbye.", 2},  // the last speech is still in the open buffer
  };
  for (const auto& c : cases) {
    asr->transcribe_calls = 0;
    asr->inputs.clear();
    std::vector<float> audio;
    // Even entries are speech and odd ones silence, with markers counted from 1: {1024, 1000,
    // 1024, 300} gives marker 1, a pause, marker 2, a pause.
    for (size_t i = 0; i < c.speech_then_silence_ms.size(); ++i)
      append(audio, i % 2 == 0 ? tone(c.speech_then_silence_ms[i], marker(static_cast<int>(i / 2) + 1))
                               : silence(c.speech_then_silence_ms[i]));
    auto r = run(audio);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(asr->transcribe_calls, c.decodes) << c.text;
    // Silence is all zeros, so one non-zero sample proves that an input held speech.
    for (const auto& input : asr->inputs)
      EXPECT_TRUE(std::any_of(input.begin(), input.end(), [](float v) { return v != 0.0f; })) << "silence decoded";
  }
}

// However long the capture ran before the speech (the padding or more), the segments decoded hold the same
// samples of it: the recogniser's text changes with a shift of a few samples.
TEST_F(ConsumerRun, TheSpeechIsCutAlikeAfterAnyLeadIn) {
  asr->words = {{20, "One."}, {30, "Two."}};
  std::vector<float> speech = tone(1000, marker(20));
  append(speech, silence(1000));
  append(speech, tone(1500, marker(30)));
  append(speech, silence(300));
  std::vector<std::vector<std::vector<float>>> decoded;
  // Some lead-ins do not fill whole 20 ms pieces: 357 ms is 5712 samples, 17 pieces of 320 and 272
  // over, so the speech would begin inside a piece if the lead-in were not dropped.
  for (uint32_t lead_ms : {300u, 357u, 900u, 1234u, 1700u, 2011u}) {
    asr->inputs.clear();
    std::vector<float> audio = silence(lead_ms);
    append(audio, speech);
    auto r = run(audio);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "One. Two.") << lead_ms;
    decoded.push_back(asr->inputs);
  }
  // Compares the number of decoded inputs, their lengths and each sample with the first run, so a
  // shift by a single sample fails.
  for (size_t i = 1; i < decoded.size(); ++i) EXPECT_TRUE(decoded[i] == decoded[0]) << "lead-in " << i;
}

TEST_F(ConsumerRun, Aborts) {
  // A dropped chunk noticed as the last block arrives.
  const auto audio = tone(1000, marker(1));
  // 1000 ms make ten blocks, so index 9 is the last. The consumer reads the counter after each
  // block and again once the channel has closed, so it cannot miss the change.
  auto dropped_run = run(audio, [&](size_t i) {
    if (i == 9) dropped->store(1);
  });
  ASSERT_FALSE(dropped_run);
  EXPECT_EQ(dropped_run.error(), SegmentationAbort::dropped());
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0], SegmentationAbort::dropped().to_string());

  dropped->store(0);
  observed.clear();
  // A factory error returns before the decoding thread exists. The observer gets the same text as
  // the caller.
  vad_factory = [] { return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("no model"))); };
  auto vad_run = run(audio);
  ASSERT_FALSE(vad_run);
  EXPECT_EQ(vad_run.error().to_string(), "segmentation vad failure: no model");
  EXPECT_EQ(observed, std::vector<std::string>{"segmentation vad failure: no model"});
}

TEST_F(ConsumerRun, PanicUnloadsTheEngineAndTellsTheObserver) {
  // The first decode throws on the decoding thread. Joining that thread raises the fault again on
  // the consumer's thread, where the catch block notifies, unloads and returns the error.
  asr->throw_on_call = 1;
  auto r = run(tone(1000, marker(1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "segmentation asr failure: segmentation consumer panicked");
  EXPECT_EQ(asr->unloads, 1);
  // Exactly one message: the catch block returns directly and so skips the notification for
  // ordinary aborts.
  EXPECT_EQ(observed, std::vector<std::string>{"segmentation consumer panicked"});
}

}  // namespace
}  // namespace dravo::pipeline_runner
