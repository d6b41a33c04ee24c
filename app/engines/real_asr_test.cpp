/*
 * Checks both adapters against a fake engine: the lifecycle adapter over a real `AsrLifecycle`,
 * and, when built with `DRAVO_WITH_REAL_VAD`, the stream session adapter. The fake's fixed answers
 * let the tests see that text, words, identity and errors come through the adapters unchanged. The
 * session tests cover a good finish, an engine error, an abandoned stream and a consumer that
 * failed.
 */
#include "app/engines/real_asr.h"

#include <gtest/gtest.h>

#ifdef DRAVO_WITH_REAL_VAD
#include "asr/live_consumer.h"
#endif

namespace dravo::app::engines {
namespace {

using namespace dravo::pipeline_runner;

// Serves both tests: as a plain engine it answers with the sample count, as a stream with fixed
// text or, when `fail` is set, an error.
class FakeEngine : public asr::StreamingAsrEngine {
 public:
  explicit FakeEngine(std::string id) : id_(std::move(id)) {}
  std::string_view name() const override { return "fake"; }
  std::string model_id() const override { return id_; }
  asr::BackendReport backend_report() const override { return asr::BackendReport::cpu(); }
  std::optional<uint32_t> model_size_mib() const override { return 7; }
  uint8_t engine_class() const override { return 1; }
  Result<asr::Transcript, asr::AsrError> transcribe(std::span<const float> s) override {
    return asr::Transcript{"heard " + std::to_string(s.size()), {{" heard", 0, 10}}, "fake", id_, asr::AsrBackend()};
  }
  Result<asr::StreamUpdate, asr::AsrError> feed_chunk(std::span<const float>) override { return asr::StreamUpdate{}; }
  Result<asr::Transcript, asr::AsrError> finalize_stream() override {
    if (fail) return Err(asr::AsrError::inference_failed("decoder broke"));
    return asr::Transcript{"streamed", {}, "fake", id_, asr::AsrBackend()};
  }
  void reset_stream() override {}
  std::chrono::nanoseconds stream_queue_wait() const override { return {}; }
  uint64_t stream_paired_grains() const override { return 0; }
  bool fail = false;

 private:
  std::string id_;
};

TEST(RealAsrLifecycle, TranscribesReportsAndUnloadsTheResidentEngine) {
  int loads = 0;
  auto real = std::make_shared<asr::AsrLifecycle>(
      [&](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
        ++loads;
        if (id == "missing") return Err(asr::AsrError(asr::AsrError::Kind::ModelNotFound, "no such model"));
        return std::unique_ptr<asr::AsrEngine>(std::make_unique<FakeEngine>(id));
      },
      std::nullopt);
  RealAsrLifecycle adapter(real);
  // Nothing is loaded until the first transcription, so there is no engine to describe.
  EXPECT_FALSE(adapter.descriptor());
  const std::vector<float> samples(160, 0.1f);
  auto t = adapter.transcribe_samples("model-a", samples);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "heard 160");
  EXPECT_EQ(t->tokens, (std::vector<asr::TranscriptWord>{{" heard", 0, 10}}));
  EXPECT_EQ(t->identity, (EngineIdentity{"model-a", "fake", asr::AsrBackend()}));
  EXPECT_EQ(adapter.descriptor()->model_id, "model-a");
  EXPECT_EQ(adapter.try_descriptor()->engine, "fake");

  auto missing = adapter.transcribe_samples("missing", samples);
  ASSERT_FALSE(missing);
  // The loader's error kind survives both the lifecycle and the adapter.
  EXPECT_EQ(missing.error().kind(), asr::AsrError::Kind::ModelNotFound);

  ASSERT_TRUE(adapter.transcribe_samples("model-a", samples));
  adapter.unload_after_consumer_panic();
  EXPECT_FALSE(adapter.descriptor());
  // One load for "model-a", one failed try for "missing", and one more for "model-a", whose engine
  // did not survive the request for another model.
  EXPECT_EQ(loads, 3);
  adapter.in_use().fetch_add(1);
  // `in_use` hands out a reference to the adapter's own counter, so the caller's increment from
  // zero is seen here.
  EXPECT_EQ(adapter.in_use().load(), 1u);
}

#ifdef DRAVO_WITH_REAL_VAD
// Builds a session around the engine alone, with its two optional fields empty.
asr::StreamingConsumerSession session(std::unique_ptr<FakeEngine> engine) {
  asr::StreamingConsumerSession s{std::move(engine), asr::ResidencyHold(nullptr), std::nullopt, std::nullopt};
  return s;
}

TEST(RealStreamSession, FinalizesAbandonsAndKeepsTheEngineError) {
  auto ok = adapt_stream_session(session(std::make_unique<FakeEngine>("stream-a")));
  auto text = ok->finalize_streamed();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "streamed");
  EXPECT_EQ(text->identity, (EngineIdentity{"stream-a", "fake", asr::AsrBackend()}));
  // The 7 is the fake's `model_size_mib`, so the descriptor was filled from the session's engine.
  EXPECT_EQ(text->descriptor.model_size_mib, 7u);
  EXPECT_TRUE(engine_identity_matches("stream-a", text->descriptor, text->identity));

  auto broken_engine = std::make_unique<FakeEngine>("stream-a");
  // Set before the move below, after which the test no longer holds the engine.
  broken_engine->fail = true;
  auto broken = adapt_stream_session(session(std::move(broken_engine)))->finalize_streamed();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().error.to_string(), "asr inference failed: decoder broke");
  EXPECT_EQ(broken.error().descriptor->model_id, "stream-a");
  // An engine error still names its engine but carries no abandon reason, which tells it apart
  // from the abandoned stream below.
  EXPECT_FALSE(broken.error().abandon_reason);

  auto gap = adapt_stream_session(session(std::make_unique<FakeEngine>("stream-a")));
  gap->abandon("tap_gap_detected", "a block was lost");
  // The first reason wins: "later" must not replace "tap_gap_detected", and finalizing then fails
  // although the engine itself would succeed.
  gap->abandon("later", "ignored");
  auto abandoned = gap->finalize_streamed();
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().abandon_reason, "tap_gap_detected");

  auto failed = adapt_consumer_outcome(Err(std::string("streaming consumer panicked")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "streaming consumer panicked");
  EXPECT_TRUE(adapt_consumer_outcome(session(std::make_unique<FakeEngine>("s"))));
}
#endif

}  // namespace
}  // namespace dravo::app::engines
