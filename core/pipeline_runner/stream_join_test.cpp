/*
 * Runs the streaming path of the recognition join from end to end, with real threads and a real
 * runtime but a scripted stream. The fixture wraps a stream in a consumer thread, hands it to the
 * join and blocks until an outcome arrives. A shared gate can hold either the consumer or the
 * finalize, which makes the watchdogs fire without long sleeps. The last test checks separately
 * how an outcome is flattened into the stage record.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/log_capture.h"
#include "core/base/thread.h"
#include "core/pipeline_runner/segmentation_fakes.h"
#include "core/pipeline_runner/stage_result.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLifecycle;

// A stream whose finalize returns a scripted result, optionally after a gate opens.
class FakeStream : public StreamSession {
 public:
  explicit FakeStream(Result<StreamedText, StreamFinalizeError> r) : result_(std::move(r)) {}
  void abandon(std::string_view reason, std::string) override {
    // Keeps the first reason; later calls change nothing.
    if (!abandoned_) abandoned_ = std::string(reason);
  }
  Result<StreamedText, StreamFinalizeError> finalize_streamed() override {
    if (gate) gate->wait();
    // A scripted error wins over an abandon. Testing `result_` first also guarantees that it holds
    // a value when its descriptor is read below.
    if (!result_ || !abandoned_) return result_;
    // An abandoned stream fails its finalize with the reason.
    return Err(
        StreamFinalizeError{asr::AsrError::inference_failed("stream was abandoned"), result_->descriptor, abandoned_});
  }
  // Left unset, finalize returns at once. When set, it blocks its thread until the fixture opens
  // the gate.
  std::optional<std::shared_future<void>> gate;

 private:
  Result<StreamedText, StreamFinalizeError> result_;
  std::optional<std::string> abandoned_;
};

asr::EngineDescriptor engine(std::string model = "model-a", asr::AsrBackend backend = asr::AsrBackend()) {
  asr::EngineDescriptor d{std::move(model), asr::BackendReport::cpu(), {}, "stream", 0, 0};
  // Replaces the backend in force inside the CPU report, so a test can make the descriptor
  // disagree with the result's identity.
  d.backend.in_force = std::move(backend);
  return d;
}
// The identity is fixed to model-a and the default backend. A mismatch is therefore made by
// passing another descriptor.
StreamedText streamed(std::string text, asr::EngineDescriptor d = engine()) {
  return {std::move(text), EngineIdentity{"model-a", "stream", asr::AsrBackend()}, std::move(d)};
}

// The destructor body runs before any member is destroyed, so threads still waiting at the gate
// are released before the runtime goes. Tests must not open the gate themselves: a second
// `set_value` throws, and a throw from a destructor ends the process.
struct StreamJoin : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{.name = "stream-join", .worker_threads = 2}};
  std::shared_ptr<ScriptedLifecycle> asr = std::make_shared<ScriptedLifecycle>();
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<OrphanGauge> orphans = OrphanGauge::create();
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();

  ~StreamJoin() override { open.set_value(); }

  // Defaults to a release at the moment of the call and a 10 s budget, ample for threads that are
  // not gated. The 2000 is the audio length that the outcomes must carry through.
  JoinInputs inputs(std::chrono::milliseconds budget = 10s, rt::Clock::time_point release = rt::Clock::now()) {
    return {release, budget, 5s, "trace-s", asr, "model-a", orphans, 2000};
  }
  // A consumer thread that returns `r`, after the gate opens when `wait` is set.
  FastPath consumer(StreamingConsumerResult r, bool wait = false) {
    auto g = gate;
    auto h = spawn_thread("t-stream", [r = std::move(r), wait, g]() mutable {
      if (wait) g.wait();
      return std::move(r);
    });
    return FastPathStreaming{std::move(*h), dropped};
  }
  FastPath stream(Result<StreamedText, StreamFinalizeError> r, bool gated = false) {
    auto s = std::make_unique<FakeStream>(std::move(r));
    // Set while the pointer still has the fake's type, because the base class has no gate.
    if (gated) s->gate = gate;
    return consumer(StreamingConsumerResult(std::unique_ptr<StreamSession>(std::move(s))));
  }
  FastPathOutcome resolve(FastPath fp, JoinInputs in) {
    auto task = resolve_fast_path_watched_from_release_with_budgets(std::move(fp), std::move(in));
    auto r = runtime.block_on(std::move(task));
    EXPECT_TRUE(r.has_value());
    // The expectation above does not stop the test, so a missing result is reported before this
    // line dereferences it.
    return std::move(*r);
  }
};

// `std::get` throws for any other outcome, so an unexpected success fails the test with an
// exception.
const FastPathFailed& failure(const FastPathOutcome& o) { return std::get<FastPathFailed>(o); }
std::string error_of(const FastPathOutcome& o) {
  // Both failure alternatives have an `error` field, so one lambda serves them both.
  return std::visit([](const auto& f) { return f.error; }, failure(o).failure);
}

TEST_F(StreamJoin, CompletedAndEmpty) {
  auto done = resolve(stream(streamed("order twenty three")), inputs());
  const auto& c = std::get<FastPathCompleted>(done);
  EXPECT_EQ(c.text, "order twenty three");
  EXPECT_EQ(c.strategy, AsrStrategy::Streaming);
  EXPECT_EQ(c.segment_count, 0u);
  EXPECT_EQ(c.audio_ms, 2000u);
  EXPECT_FALSE(c.fallback_reason);

  // Tabs, line breaks, the no-break space and the ideographic space all count as invisible, so
  // this is Empty and not Completed. The descriptor is kept, since an engine did run.
  auto blank = resolve(stream(streamed(" \t\r\n\u00a0\u3000")), inputs());
  ASSERT_TRUE(std::get<FastPathEmpty>(blank).descriptor);
}

// Each of these must end as a model-only failure without the time-out flag.
TEST_F(StreamJoin, Failures) {
  struct Case {
    std::string name;
    FastPath fp;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"consumer error", consumer(Err(std::string("no engine"))), "streaming consumer failed: no engine"});
  // An exception that escapes the consumer thread is reported as a panic, and its own text "boom"
  // does not reach the message.
  cases.push_back(
      {"consumer panic",
       FastPathStreaming{
           *spawn_thread("t-panic", []() -> StreamingConsumerResult { throw std::runtime_error("boom"); }), dropped},
       "streaming consumer panicked"});
  // The text itself is fine in this case and the next; only the model or the backend in the
  // descriptor differs from the identity.
  cases.push_back({"other model", stream(streamed("hi", engine("model-b"))), "streaming result identity mismatched"});
  cases.push_back({"other backend", stream(streamed("hi", engine("model-a", asr::AsrBackend::other("gpu-x")))),
                   "streaming result identity mismatched"});
  // Without a descriptor a failed finalize stays model-only; the tap gap test below shows the same
  // failure with one.
  cases.push_back({"finalize without engine",
                   stream(Err(StreamFinalizeError{asr::AsrError::inference_failed("nan"), std::nullopt, std::nullopt})),
                   "streaming finalize failed: asr inference failed: nan"});
  for (auto& c : cases) {
    auto out = resolve(std::move(c.fp), inputs());
    EXPECT_EQ(error_of(out), c.error) << c.name;
    EXPECT_FALSE(failure(out).timed_out) << c.name;
    EXPECT_TRUE(std::holds_alternative<AsrFailureModelOnly>(failure(out).failure)) << c.name;
  }
}

TEST_F(StreamJoin, TapGapFailsTheFinalizeWithTheEngine) {
  // The stream is scripted to succeed, so only the dropped chunk can cause the failure. The
  // expected text is built in layers: the stage, the abandon reason, then the engine's error.
  dropped->store(1);
  auto out = resolve(stream(streamed("text")), inputs());
  const auto& w = std::get<AsrFailureWithEngine>(failure(out).failure);
  EXPECT_EQ(w.error, "streaming finalize failed: tap_gap_detected: asr inference failed: stream was abandoned");
  EXPECT_EQ(w.descriptor.model_id, "model-a");
  EXPECT_FALSE(failure(out).timed_out);
}

// Walks through the three points where time can run out: waiting for the consumer, between join
// and finalize, and during the finalize.
TEST_F(StreamJoin, Budgets) {
  log::ScopedCapture logs;
  // Join not ready with the budget already spent.
  auto late = resolve(consumer(Err(std::string("x")), true), inputs(5s, rt::Clock::now() - 7s));
  EXPECT_EQ(error_of(late), "streaming join watchdog timed out");
  EXPECT_TRUE(failure(late).timed_out);
  // The consumer is still blocked at the gate after its watchdog fired, so it is counted as one
  // orphan.
  EXPECT_EQ(orphans->value(), 1u);

  // The join ends but nothing is left for the finalize: no finalize is attempted.
  auto finished = consumer(StreamingConsumerResult(std::unique_ptr<StreamSession>(
      std::make_unique<FakeStream>(Err(StreamFinalizeError{asr::AsrError::inference_failed("ran"), {}, {}})))));
  auto spent = inputs(1s);
  auto calls = std::make_shared<int>(0);
  const auto release = spent.release;
  // The first reading returns the release itself and leaves the full 1 s for the join; later
  // readings return release + 1 s and leave 0. The counter is shared through a pointer, so copies
  // of the function keep a single count.
  spent.now = [calls, release] { return release + (++*calls == 1 ? 0s : 1s); };  // spent once joined
  auto exhausted = resolve(std::move(finished), std::move(spent));
  EXPECT_EQ(error_of(exhausted), "release-time ASR budget exhausted before streaming finalize");
  EXPECT_TRUE(failure(exhausted).timed_out);

  // A finalize that does not return within the cap.
  auto in = inputs(30s);
  // With 30 s of budget, the 30 ms cap is what ends the wait on the gated finalize.
  in.finalize_cap = 30ms;
  auto slow = resolve(stream(streamed("x"), true), std::move(in));
  EXPECT_EQ(error_of(slow), "streaming finalize watchdog timed out");
  EXPECT_TRUE(failure(slow).timed_out);
  EXPECT_TRUE(logs->any_line_contains("stage watchdog fired"));
}

TEST(IntoCompleted, RaisesTheRecognitionTimeAndFlattens) {
  const auto release = rt::Clock::now();
  FastPathCompleted c;
  c.text = "hi";
  c.recognition_ms = 800;
  c.segment_count = 2;
  // 1500 ms since release exceeds the engine's 800 and replaces it, while 500 ms, or a clock 1 s
  // before the release, leaves 800. `c` is copied into each call, so it can be reused.
  EXPECT_EQ(into_completed(c, release, release + 1500ms).recognition_ms, 1500u);
  EXPECT_EQ(into_completed(c, release, release + 500ms).recognition_ms, 800u);
  EXPECT_EQ(into_completed(c, release, release - 1s).recognition_ms, 800u);
  EXPECT_EQ(into_completed(c, release, release).segment_count, 2u);

  // 10 is the audio length and 5 the recognition time, which 20 ms since release raises to 20.
  auto empty = into_completed(FastPathEmpty{"model-a", std::nullopt, 10, 5}, release, release + 20ms);
  EXPECT_EQ(empty.kind, AsrStageKind::Empty);
  EXPECT_EQ(empty.recognition_ms, 20u);

  auto f = into_completed(FastPathFailed{AsrFailureModelOnly{"late", "model-a", 9}, true}, release, release + 1s);
  EXPECT_EQ(f.kind, AsrStageKind::FailedModelOnly);
  EXPECT_TRUE(f.timed_out);
  EXPECT_EQ(f.error, "late");
  EXPECT_EQ(f.strategy, AsrStrategy::Streaming);
  // A failure reports no recognition time, even 1 s after the release.
  EXPECT_EQ(f.recognition_ms, 0u);
  auto w = into_completed(FastPathFailed{AsrFailureWithEngine{engine(), "bad", 9}, false}, release);
  EXPECT_EQ(w.kind, AsrStageKind::FailedWithEngine);
  EXPECT_EQ(w.descriptor->model_id, "model-a");
}

}  // namespace
}  // namespace dravo::pipeline_runner
