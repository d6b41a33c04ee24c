/*
 * Runs the join on a real runtime against a scripted engine lifecycle, with segmentation results
 * handed over by real threads. A test builds a result, may alter the lifecycle, the drop counter
 * or the inputs, and reads the variant that comes back. As fixture members are made anew for each
 * test, changes carry over between steps of one test but not between tests. The last test checks
 * the budget and counting functions alone, without a runtime.
 */
#include "core/pipeline_runner/recognition_join.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/base/thread.h"
#include "core/pipeline_runner/segmentation_fakes.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLifecycle;

struct Join : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{.name = "join-test", .worker_threads = 2}};
  std::shared_ptr<ScriptedLifecycle> asr = std::make_shared<ScriptedLifecycle>();
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<OrphanGauge> orphans = OrphanGauge::create();

  // The release is now, so almost the whole budget is left unless a test moves `release` back. The
  // last value is 3000 ms of audio.
  JoinInputs inputs(std::chrono::milliseconds budget = 10s) {
    return {rt::Clock::now(), budget, 5s, "trace-1", asr, "model-a", orphans, 3000};
  }
  // The thread returns the prepared result at once, so the join takes the same way as with a live
  // consumer. The lambda is mutable so that the result can be moved out.
  FastPath finished(SegmentationResult r) {
    auto h = spawn_thread("dravo-segmentation", [r = std::move(r)]() mutable { return std::move(r); });
    return FastPathSegmentation{std::move(*h), dropped};
  }
  // Blocks the test thread until the join is done. An empty answer from the runtime is recorded as
  // a test failure.
  FastPathOutcome resolve(FastPath fp, JoinInputs in) {
    auto r = runtime.block_on(resolve_fast_path_watched_from_release_with_budgets(std::move(fp), std::move(in)));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  // A result that passes all the checks: no merge decisions, one segment, 40 ms of tail decoding,
  // and an identity that fits the lifecycle's initial engine.
  static SegmentationOutcome outcome(std::string text) {
    return {std::move(text), {}, EngineIdentity{"model-a", "fake", asr::AsrBackend()}, 1, 40};
  }
};

// std::get throws on another alternative, so an outcome of the wrong kind fails the test.
const AsrFailureModelOnly& model_only(const FastPathOutcome& o) {
  return std::get<AsrFailureModelOnly>(std::get<FastPathFailed>(o).failure);
}
const AsrFailureWithEngine& with_engine(const FastPathOutcome& o) {
  return std::get<AsrFailureWithEngine>(std::get<FastPathFailed>(o).failure);
}

TEST_F(Join, CompletedEmptyAndUnavailable) {
  auto done = resolve(finished(outcome("twenty three")), inputs());
  const auto& c = std::get<FastPathCompleted>(done);
  EXPECT_EQ(c.text, "twenty three");
  EXPECT_EQ(c.strategy, AsrStrategy::Segmented);
  // The 40 ms of tail decoding become the recognition time.
  EXPECT_EQ(c.recognition_ms, 40u);
  EXPECT_EQ(c.segment_count, 1u);

  // A no-break and an ideographic space count as white space too. The identity is present, so this
  // passes the engine checks and is empty with a descriptor.
  auto blank = resolve(finished(outcome(" \t\n\u00a0\u3000")), inputs());
  ASSERT_TRUE(std::get<FastPathEmpty>(blank).descriptor);

  // Zero segments and no identity. model-a is resident, but a hold of 0 ms names no engine.
  auto none = resolve(finished(SegmentationOutcome{}), [&] {
    auto in = inputs();
    in.audio_ms = 0;
    return in;
  }());
  EXPECT_FALSE(std::get<FastPathEmpty>(none).descriptor);

  auto unavailable = resolve(FastPathUnavailable{asr::AsrFallbackReason::VadFailed}, inputs());
  EXPECT_EQ(model_only(unavailable).error, "live ASR consumer unavailable: vad_failed");
}

// A hold in which no segment held speech decodes nothing and so carries no identity: it
// is a dictation without speech for every hold length, never a failure, and it names the
// resident engine only when that is at hand without waiting (a load in progress holds the
// lifecycle's lock, and a hold without speech must not wait for it).
TEST_F(Join, NothingDecodedIsEmptyForEveryHoldLength) {
  // An engine is named when there is audio, one is resident, the lifecycle is not busy and the
  // model is the requested one. Each unnamed case breaks one of these four.
  struct Case {
    const char* name;
    uint64_t audio_ms;
    bool resident, busy;
    const char* resident_model;
    bool named;
  } cases[] = {
      {"no audio", 0, true, false, "model-a", false},
      {"a tap", 300, true, false, "model-a", true},
      {"a long hold", 5000, true, false, "model-a", true},
      {"no engine resident", 1000, false, false, "model-a", false},
      {"the engine is loading", 1000, true, true, "model-a", false},
      {"another model resident", 1000, true, false, "model-b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lifecycle is shared by the cases, so the engine of the one before must go.
    asr->resident.reset();
    if (c.resident)
      asr->resident = asr::EngineDescriptor{c.resident_model, asr::BackendReport::cpu(), {}, "fake", 0, 0};
    asr->busy = c.busy;
    auto in = inputs();
    in.audio_ms = c.audio_ms;
    SegmentationOutcome nothing;
    nothing.tail_decode_ms = 7;
    auto r = resolve(finished(nothing), in);
    const auto* empty = std::get_if<FastPathEmpty>(&r);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->descriptor.has_value(), c.named);
    EXPECT_EQ(empty->model_id, "model-a");
    EXPECT_EQ(empty->audio_ms, c.audio_ms);
  }
  asr->busy = false;
}

TEST_F(Join, IdentityAndTapChecks) {
  // Only the backend in force differs. The model still matches, so the failure can carry the
  // engine.
  asr->resident->backend.in_force = asr::AsrBackend::other("gpu-x");
  auto mismatch = resolve(finished(outcome("hi")), inputs());
  EXPECT_EQ(with_engine(mismatch).error, "segmentation result identity mismatched");

  // Now the resident model is not the requested one, so the same message comes without an engine
  // and names model-a.
  asr->resident->model_id = "model-b";
  auto other_model = resolve(finished(outcome("hi")), inputs());
  EXPECT_EQ(model_only(other_model).error, "segmentation result identity mismatched");
  EXPECT_EQ(model_only(other_model).model_id, "model-a");

  asr->resident.reset();
  EXPECT_EQ(model_only(resolve(finished(outcome("hi")), inputs())).error, "segmentation result identity unavailable");

  // Puts back an engine that matches in full, which leaves the drop counter as the sole reason to
  // fail.
  asr->resident = asr::EngineDescriptor{"model-a", asr::BackendReport::cpu(), {}, "fake", 0, 0};
  dropped->store(1);
  auto gap = resolve(finished(outcome("hi")), inputs());
  EXPECT_EQ(with_engine(gap).error, "segmentation audio tap lost samples");
  EXPECT_FALSE(std::get<FastPathFailed>(gap).timed_out);
}

TEST_F(Join, AbortIsLoggedAndReported) {
  log::ScopedCapture logs;
  auto r = resolve(finished(Err(SegmentationAbort::vad("x"))), inputs());
  EXPECT_EQ(with_engine(r).error, "segmentation vad failure: x");
  ASSERT_TRUE(logs->contains_message("segmentation failed; discarding partial output"));
  for (const auto& e : logs->events())
    if (e.message == "segmentation failed; discarding partial output") {
      // The capture keeps string fields with their JSON quotes.
      EXPECT_EQ(e.field("segmentation_abandoned_reason"), "\"vad\"");
      EXPECT_EQ(e.field("trace_id"), "\"trace-1\"");
    }
}

TEST_F(Join, SpentBudgetFiresTheWatchdogAndTracksTheOrphan) {
  log::ScopedCapture logs;
  // The thread waits on this channel, so it cannot finish before the sender is dropped further
  // down.
  auto [tx, rx] = rt::channel<int>(1);
  auto h = spawn_thread("dravo-segmentation", [rx = std::move(rx)]() -> SegmentationResult {
    (void)rx.recv_blocking();
    return SegmentationOutcome{};
  });
  auto in = inputs(5s);
  // Seven seconds since the release against a budget of five leave 0 ms, so the watchdog fires
  // without the test having to wait.
  in.release -= 7s;
  auto r = resolve(FastPathSegmentation{std::move(*h), dropped}, in);
  EXPECT_EQ(model_only(r).error, "segmentation join watchdog timed out");
  EXPECT_TRUE(std::get<FastPathFailed>(r).timed_out);
  // The thread still blocks in its receive, so it is counted as an orphan.
  EXPECT_EQ(orphans->value(), 1u);
  EXPECT_TRUE(logs->contains_message(
      "stage watchdog fired; the underlying spawn_blocking task cannot be cancelled and is now tracked as an orphan "
      "(docs/rules/architecture.md A-Threads)"));
  tx = rt::Sender<int>();  // lets the thread end, then the orphan is counted down
  // The count goes down on another thread, so it is polled, 500 times 2 ms or about one second at
  // most.
  for (int i = 0; i < 500 && orphans->value() != 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(orphans->value(), 0u);
}

TEST(JoinValues, BudgetAndCounts) {
  const auto t0 = rt::Clock::now();
  EXPECT_EQ(remaining_release_asr_budget(t0, 5000ms, t0 + 7s), 0ms);
  EXPECT_EQ(remaining_release_asr_budget(t0, 5000ms, t0 + 2s), 3000ms);
  // A clock one second before the release takes nothing off and adds nothing.
  EXPECT_EQ(remaining_release_asr_budget(t0, 5000ms, t0 - 1s), 5000ms);
  // Value-initialised decisions have kind 0, accepted, and two of the four stay so.
  std::vector<MergeDecision> d(4);
  d[2].kind = MergeDecisionKind::RejectedNoImprovement;
  // 7 is past the last kind and lands in the sixth count, the empty decodes.
  d[3].kind = static_cast<MergeDecisionKind>(7);
  EXPECT_EQ(merge_decision_counts(d), (MergeDecisionCounts{2, 0, 0, 1, 0, 1}));
  EXPECT_EQ(merge_decision_counts({}), MergeDecisionCounts{});
}

}  // namespace
}  // namespace dravo::pipeline_runner
