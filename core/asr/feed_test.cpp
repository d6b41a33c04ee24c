/*
 * Runs the feeding helpers against a fake engine that notes the size of each piece and can fail at
 * a chosen call. The recorded sizes show how the audio was cut, and their count shows whether
 * feeding stopped when it had to.
 */
#include "core/asr/feed.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::asr {
namespace {

// Records the sizes it is fed; fails the call numbered `fail_at` (1-based).
class RecordingEngine : public StreamingAsrEngine {
 public:
  std::vector<size_t> calls;
  // With 0 no call fails, since the count is already at least 1 when it is compared.
  size_t fail_at = 0;

  std::string_view name() const override { return "recording"; }
  std::string model_id() const override { return "m"; }
  BackendReport backend_report() const override { return BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return {}; }
  uint8_t engine_class() const override { return 0; }
  Result<Transcript, AsrError> transcribe(std::span<const float>) override { return Transcript{}; }
  Result<StreamUpdate, AsrError> feed_chunk(std::span<const float> s) override {
    // Recorded before the failure check, so a failing call counts as well.
    calls.push_back(s.size());
    if (calls.size() == fail_at) return Err(AsrError::inference_failed("boom"));
    return StreamUpdate{"", s.size(), 0};
  }
  Result<Transcript, AsrError> finalize_stream() override { return Transcript{}; }
  void reset_stream() override {}
  std::chrono::nanoseconds stream_queue_wait() const override { return {}; }
  uint64_t stream_paired_grains() const override { return 0; }
};

// Covers an exact fit, one sample over, several pieces with a remainder, and the zero cases. Zero
// samples with chunk 0 still reach the engine as one empty call, while zero samples with a real
// chunk make none.
TEST(FeedSplit, PiecesAndErrors) {
  struct Case {
    size_t samples, chunk;
    std::vector<size_t> calls;
  } cases[] = {
      {8960, 8960, {8960}}, {8961, 8960, {8960, 1}}, {20000, 8960, {8960, 8960, 2080}}, {5, 0, {5}},
      {0, 0, {0}},          {0, 8960, {}},
  };
  for (const auto& c : cases) {
    RecordingEngine engine;
    std::vector<float> samples(c.samples);
    auto updates = feed_split(engine, samples, c.chunk);
    ASSERT_TRUE(updates);
    EXPECT_EQ(engine.calls, c.calls) << c.samples << "/" << c.chunk;
    EXPECT_EQ(updates->size(), c.calls.size());
  }
  RecordingEngine failing;
  // 20000 samples would need three pieces; failing at the second leaves one that must not be sent.
  failing.fail_at = 2;
  std::vector<float> samples(20000);
  auto result = feed_split(failing, samples, 8960);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "asr inference failed: boom");
  EXPECT_EQ(failing.calls.size(), 2u);  // the third piece is never fed
}

TEST(LiveStreamFeeder, KeepsTheFirstReason) {
  log::ScopedCapture capture;
  RecordingEngine engine;
  engine.fail_at = 1;
  // Fewer samples than one grain, so each feed that gets through makes exactly one engine call.
  std::vector<float> samples(100);
  LiveStreamFeeder feeder;
  feeder.feed(engine, samples, kGrainSamples);
  EXPECT_EQ(feeder.abandoned(), "feed_chunk_failed");
  EXPECT_TRUE(
      capture->contains_message("streaming asr engine failed mid-capture-feed: asr inference failed: boom; "
                                "abandoning the live stream"));
  feeder.feed(engine, samples, kGrainSamples);
  // The engine would accept a second call, so a count of 1 proves that the feeder itself held the
  // audio back.
  EXPECT_EQ(engine.calls.size(), 1u);

  LiveStreamFeeder gap;
  RecordingEngine other;
  other.fail_at = 1;
  // Here the stream is given up from outside before any audio arrives. The later feed must neither
  // touch the engine nor replace the reason.
  gap.abandon("tap_gap_detected", "gap");
  gap.feed(other, samples, kGrainSamples);
  EXPECT_EQ(gap.abandoned(), "tap_gap_detected");
  EXPECT_TRUE(other.calls.empty());
}

TEST(NotifyAsrFailure, RunsOnceWithTheFirstFailure) {
  std::vector<std::string> seen;
  FailureNotifier notifier = [&](std::string f) { seen.push_back(std::move(f)); };
  notify_asr_failure(notifier, "first");
  // The first call emptied the notifier, so this one returns without running the callback.
  notify_asr_failure(notifier, "second");
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace dravo::asr
