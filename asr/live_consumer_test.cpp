/*
 * Drives the live consumer through a real tap and thread, with model files served by a loopback
 * hub. Most cases load a fake engine that counts its feeds, while the first compares the real
 * streaming engine with a direct run over the same audio. A case starts the consumer, which takes
 * the fixture's receiver, sends blocks, then closes the tap and joins. Failure texts are appended
 * on the consumer's thread, so they are read only after the join. The last case leaves the
 * consumer out and takes the lifecycle through prewarm, transcription and idle unload.
 */
#include "asr/live_consumer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "asr/load_engine.h"
#include "asr/nemotron_stream.h"
#include "asr/nemotron_test_util.h"
#include "core/asr/hub/loopback_hub_test_util.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kInstant(kInstantModelId);

// Counts what it is fed; can fail its feeds.
struct FeedLog {
  // Atomic because the consumer's thread writes the counts while the test polls them.
  std::atomic<int> calls{0};
  std::atomic<uint64_t> samples{0};
  // A plain bool, so it has to be set before the consumer starts.
  bool fail = false;
};

class FakeStreaming : public StreamingAsrEngine {
 public:
  FakeStreaming(std::string id, std::shared_ptr<FeedLog> log) : id_(std::move(id)), log_(std::move(log)) {}
  std::string_view name() const override { return "fake-streaming"; }
  std::string model_id() const override { return id_; }
  BackendReport backend_report() const override { return BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return std::nullopt; }
  uint8_t engine_class() const override { return 0; }
  Result<Transcript, AsrError> transcribe(std::span<const float>) override { return finalize_stream(); }
  Result<StreamUpdate, AsrError> feed_chunk(std::span<const float> s) override {
    // A failing feed returns before the counters, so `calls` counts successful feeds only.
    if (log_->fail) return Err(AsrError::inference_failed("engine fault"));
    // Samples are added before the call is counted, so a test that has seen the call also sees its
    // samples.
    log_->samples += s.size();
    log_->calls += 1;
    return StreamUpdate{};
  }
  Result<Transcript, AsrError> finalize_stream() override {
    // The text is the number of samples fed so far, and the id and CPU backend agree with what the
    // engine reports about itself.
    return Transcript{std::to_string(log_->samples.load()), {}, "fake", id_, AsrBackend::Kind::Cpu};
  }
  void reset_stream() override {}
  std::chrono::nanoseconds stream_queue_wait() const override { return {}; }
  uint64_t stream_paired_grains() const override { return 0; }

 private:
  std::string id_;
  std::shared_ptr<FeedLog> log_;
};

class LiveConsumer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows are taken by position: the tests rely on row 1 being the instant model and row 0 the
    // standard one.
    const auto& instant = registry()[1];
    testing::serve_folder(hub, *instant.source.repo, testing::export_dir(), instant.source.files);
    const auto& standard = registry()[0];
    testing::serve_folder(hub, *standard.source.repo, fs::path(DRAVO_ASR_FIXTURES) / "parakeet" / "model",
                          standard.source.files);
    // The receiver is moved into the consumer, so each start needs a new channel; tests that start
    // several times call `SetUp` again for that.
    auto [tx, rx] = rt::channel<std::vector<float>>(12000);
    sender = std::move(tx);
    receiver = std::move(rx);
  }

  // Without an argument the fake echoes the requested id; with one it claims that id instead,
  // which stages an identity mismatch. The log is picked up when the loader runs, so a new
  // `feed_log` must be in place before the start.
  StreamingLoader fake_loader(std::string reported_id = "") {
    return [this, reported_id](const fs::path&,
                               const std::string& id) -> Result<std::unique_ptr<StreamingAsrEngine>, AsrError> {
      return std::unique_ptr<StreamingAsrEngine>(new FakeStreaming(reported_id.empty() ? id : reported_id, feed_log));
    };
  }

  rt::JoinHandle<ConsumerOutcome> start(std::string id, StreamingLoader loader = nemotron_streaming_loader()) {
    auto handle = start_live_streaming_consumer(
        std::move(id), std::move(receiver), losses, lifecycle,
        [this](std::string f) { failures.push_back(std::move(f)); }, std::move(loader));
    EXPECT_TRUE(handle) << handle.error();
    return std::move(*handle);
  }

  ConsumerOutcome finish(rt::JoinHandle<ConsumerOutcome>& handle) {
    // This has to precede the join: the consumer blocks in its receive while the tap is open, and
    // the join would never return.
    sender = rt::Sender<std::vector<float>>();  // the capture ends: the tap closes
    auto outcome = handle.join();
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    return std::move(*outcome);
  }

  // Waits until the fake engine has been fed `calls` times.
  void await_calls(int calls) {
    // The deadline turns a consumer that never feeds into failed expectations instead of a hung
    // test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (feed_log->calls.load() < calls && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }

  testing::LoopbackHub hub;
  // Declared after the hub it refers to, so it is destroyed first.
  testing::HubEnvironment env{hub};
  std::shared_ptr<AsrLifecycle> lifecycle = std::make_shared<AsrLifecycle>(
      [](const std::string& id) -> Result<std::unique_ptr<AsrEngine>, AsrError> {
        // Resident engines get a log of their own, so their work never shows up in `feed_log`.
        return std::unique_ptr<AsrEngine>(new FakeStreaming(id, std::make_shared<FeedLog>()));
      },
      std::nullopt);
  rt::Sender<std::vector<float>> sender;
  TapReceiver receiver;
  LossCounter losses = std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<std::string> failures;
  std::shared_ptr<FeedLog> feed_log = std::make_shared<FeedLog>();
};

TEST_F(LiveConsumer, RecognisesWhileAudioFlowsAndFinalisesOnRelease) {
  // Loads a resident engine first, so that there is something for the consumer to unload.
  ASSERT_TRUE(lifecycle->transcribe_samples("resident", std::vector<float>(10), {}));
  auto handle = start(kInstant);
  // These 28114 samples go out as 17 blocks of 1600 and a last one of 914. Block edges therefore
  // miss the multiples of 8960, and the tail is shorter than 8960.
  std::vector<float> audio = testing::noise(3 * 8960 + 1234, 7);
  for (size_t at = 0; at < audio.size(); at += 1600) {
    size_t n = std::min<size_t>(1600, audio.size() - at);
    ASSERT_TRUE(sender.send_blocking(std::vector<float>(audio.begin() + at, audio.begin() + at + n)));
  }
  auto session = finish(handle);
  ASSERT_TRUE(session) << session.error();
  EXPECT_FALSE(session->abandon_reason);
  EXPECT_FALSE(lifecycle->descriptor());  // the resident engine gave way
  // The thread is over but the flag is still up, because the hold moved into the session.
  EXPECT_TRUE(lifecycle->streaming_owns_residency()->load());
  auto text = session->finalize_streamed();
  ASSERT_TRUE(text) << text.error();

  // The same audio through an engine of its own gives the same text.
  auto direct = NemotronAsrEngine::load(testing::model_dir(), kInstant).value();
  direct->reset_stream();
  // The direct engine gets the whole clip cut by grain rather than by capture block, so equal
  // texts show that the block edges do not matter.
  ASSERT_TRUE(feed_split(*direct, audio, kGrainSamples));
  EXPECT_EQ(text->text, direct->finalize_stream().value().text);
  EXPECT_FALSE(text->text.empty());
  EXPECT_TRUE(failures.empty());
  session->residency.release();
  EXPECT_FALSE(lifecycle->streaming_owns_residency()->load());
}

TEST_F(LiveConsumer, TapClosedBeforeAnyBlock) {
  auto handle = start(kInstant, fake_loader());
  auto session = finish(handle);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->abandon_reason);
  EXPECT_EQ(feed_log->calls.load(), 0);
  // Moving a session moves its hold and leaves the old one null. Only the destruction of the last
  // owner lowers the flag.
  auto held = std::move(*session);
  EXPECT_TRUE(lifecycle->streaming_owns_residency()->load());
  { auto dropped = std::move(held); }
  EXPECT_FALSE(lifecycle->streaming_owns_residency()->load());
}

TEST_F(LiveConsumer, EmptyBlocksAreSkippedAndBlocksSplitIntoGrains) {
  auto handle = start(kInstant, fake_loader());
  ASSERT_TRUE(sender.send_blocking({}));
  ASSERT_TRUE(sender.send_blocking(std::vector<float>(8961)));
  auto session = finish(handle);
  ASSERT_TRUE(session);
  // 8961 samples do not fit one grain and give two feeds; the empty block adds none.
  EXPECT_EQ(feed_log->calls.load(), 2);
  EXPECT_EQ(feed_log->samples.load(), 8961u);
}

TEST_F(LiveConsumer, LostBlocksAbandonTheFeed) {
  for (bool lost_after_last : {false, true}) {
    // A fresh channel for each pass. The session of the first pass is destroyed at the end of its
    // loop body, which lowers the flag for the second start.
    SetUp();
    feed_log = std::make_shared<FeedLog>();
    failures.clear();
    auto handle = start(kInstant, fake_loader());
    ASSERT_TRUE(sender.send_blocking(std::vector<float>(100)));
    // The first block must be fed before the counter rises; otherwise the consumer could see the
    // loss on that block and feed nothing.
    await_calls(1);
    losses->store(1);
    // In the first pass the next block reveals the loss, in the second the closing of the tap
    // does. Both must end with one feed and the same reason.
    if (!lost_after_last) {
      ASSERT_TRUE(sender.send_blocking(std::vector<float>(100)));
    }
    auto session = finish(handle);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->abandon_reason, "tap_gap_detected");
    EXPECT_EQ(feed_log->calls.load(), 1);  // the block after the loss is not fed
    EXPECT_EQ(failures, std::vector<std::string>{"streaming consumer failed: tap_gap_detected"});
    EXPECT_EQ(session->finalize_streamed().error(), "live stream abandoned (tap_gap_detected)");
    // Both passes share the counter, and a leftover 1 would abandon the second feed before its
    // first block.
    losses->store(0);
  }
}

TEST_F(LiveConsumer, EngineFailureAbandonsWithItsReason) {
  feed_log->fail = true;
  auto handle = start(kInstant, fake_loader());
  ASSERT_TRUE(sender.send_blocking(std::vector<float>(100)));
  ASSERT_TRUE(sender.send_blocking(std::vector<float>(100)));
  auto session = finish(handle);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->abandon_reason, "feed_chunk_failed");
  EXPECT_EQ(failures, std::vector<std::string>{"streaming consumer failed: feed_chunk_failed"});
}

TEST_F(LiveConsumer, FailuresReportTwiceAndLowerTheFlag) {
  struct Case {
    std::string id;
    StreamingLoader loader;
    std::string text;  // the start of the failure
  };
  // One case for each stage before the feed: the registry lookup, the load of a folder holding
  // another kind of model, the identity check, and a loader that throws.
  std::vector<Case> cases = {
      {"whisper-small", nemotron_streaming_loader(), "whisper-small is not a registry entry"},
      {std::string(kStandardModelId), nemotron_streaming_loader(),
       "nemotron engine load failed: asr inference failed: "},
      {kInstant, fake_loader("someone-else"),
       "streaming engine identity mismatch: requested nemotron-speech-streaming-en-0.6b, loaded someone-else"},
      {kInstant,
       [](const fs::path&, const std::string&) -> Result<std::unique_ptr<StreamingAsrEngine>, AsrError> {
         throw std::runtime_error("boom");
       },
       "streaming consumer panicked"},
  };
  for (auto& c : cases) {
    SetUp();
    failures.clear();
    // The hub serves all cases, so the count is compared with its value just before this start.
    size_t requests = hub.requests().size();
    auto handle = start(c.id, c.loader);
    // Joined with the tap still open: these failures happen before the feed loop, so the thread
    // ends by itself.
    auto outcome = handle.join();
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome) << c.id;
    EXPECT_THAT(outcome->error(), ::testing::StartsWith(c.text));
    // The notifier and the joiner get the same text, once each.
    EXPECT_EQ(failures, std::vector<std::string>{outcome->error()});
    EXPECT_FALSE(lifecycle->streaming_owns_residency()->load());
    if (c.id == "whisper-small") {
      EXPECT_EQ(hub.requests().size(), requests);  // refused before any download
    }
  }
}

TEST_F(LiveConsumer, OnlyOneStandaloneEngineAtATime) {
  auto handle = start(kInstant, fake_loader());
  auto [tx2, rx2] = rt::channel<std::vector<float>>(4);
  // No wait is needed, since the first start raised the flag before it returned. The empty
  // notifier is fine because the busy path returns without calling it.
  auto second = start_live_streaming_consumer(kInstant, std::move(rx2), losses, lifecycle, {}, fake_loader());
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error(),
      "standalone ASR residency is occupied: asr engine busy: another standalone streaming engine is still active");
  // While the flag is up, the lifecycle refuses resident work as well.
  auto busy = lifecycle->transcribe_samples("resident", std::vector<float>(10), {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), AsrError::Kind::Busy);
  (void)finish(handle);
}

// The resident engine through the lifecycle with the real loader.
TEST_F(LiveConsumer, LifecycleWithTheRealLoader) {
  AsrLifecycle real(default_engine_loader(), std::chrono::minutes(10));
  // The prewarm gets the value just stored, so it counts as current.
  uint64_t generation = ++real.generation();
  auto prewarm = real.prewarm_if_current(std::string(kStandardModelId), generation);
  // Two layers: an error means the prewarm failed, an empty value that a newer generation overtook
  // it.
  ASSERT_TRUE(prewarm && prewarm->has_value()) << (prewarm ? "superseded" : prewarm.error().to_string());
  EXPECT_EQ((*prewarm)->descriptor.engine, "parakeet-tdt-onnx");
  std::vector<float> clip(48000, 0.0f);
  // Silence, then a square wave of amplitude 0.3 with a period of 36 samples in the middle third,
  // then silence.
  for (size_t i = 16000; i < 32000; ++i) clip[i] = (i % 36 < 18) ? 0.3f : -0.3f;
  auto t = real.transcribe_samples(std::string(kStandardModelId), clip, {});
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->transcript.text, "the quick brown foxes");
  // The prewarm already loaded this model, so the request itself spends no time on loading.
  EXPECT_EQ(t->load_ms, 0u);
  // Copies the time; the temporary guard is gone at the end of this statement, before the unload
  // call.
  auto last = *real.lock_state()->last_used;
  // The clock is an argument, so nothing waits. Exactly ten minutes of idling is already enough to
  // unload.
  auto unloaded = real.maybe_idle_unload_with_timeout_at(last + std::chrono::minutes(10), std::chrono::minutes(10));
  ASSERT_TRUE(unloaded);
  EXPECT_EQ(unloaded->model_id, kStandardModelId);
}

}  // namespace
}  // namespace dravo::asr
