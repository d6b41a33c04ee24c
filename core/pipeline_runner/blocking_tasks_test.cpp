/*
 * Checks the outcome builders, the placement copy, the shortcut callbacks and the detached tasks,
 * along with merge counting and engine identity. Fixed clocks, a scripted lifecycle and recording
 * callbacks stand in for the real collaborators. The detached tasks return nothing to wait on, so
 * their test uses promises to learn when a step has happened and to hold one back.
 */
#include "core/pipeline_runner/blocking_tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/pipeline_runner/segmentation_fakes.h"

namespace dravo::pipeline_runner {
namespace {

using namespace std::chrono_literals;

TEST(OutcomeBuilders, CarryTheRequestedModelOrTheResidentEngine) {
  auto none = failed_without_identity("model-a", 900, "streaming join watchdog timed out");
  const auto& f = std::get<FastPathFailed>(none);
  EXPECT_FALSE(f.timed_out);
  EXPECT_EQ(std::get<AsrFailureModelOnly>(f.failure).model_id, "model-a");

  testing::ScriptedLifecycle asr;
  auto resident = failed_with_lifecycle(asr, "model-a", 900, "boom");
  EXPECT_EQ(std::get<AsrFailureWithEngine>(std::get<FastPathFailed>(resident).failure).error, "boom");
  // With another model resident, the failure no longer carries the engine and falls back to the
  // requested id, "model-a".
  asr.resident->model_id = "model-b";
  auto other = failed_with_lifecycle(asr, "model-a", 900, "boom");
  EXPECT_EQ(std::get<AsrFailureModelOnly>(std::get<FastPathFailed>(other).failure).model_id, "model-a");

  // The two ids are independent: the request names "model-a", while the descriptor is a copy of
  // the resident engine, now "model-b".
  auto empty = std::get<FastPathEmpty>(empty_result("model-a", *asr.resident, 900, 40));
  EXPECT_EQ(empty.descriptor->model_id, "model-b");
  EXPECT_EQ(empty.recognition_ms, 40u);
}

// Two default decisions, one `RejectedNoImprovement` and one kind cast from 7 make four; the cast
// value lands in the last count instead of being dropped.
TEST(ValueOperations, CountsIdentityAndPlacement) {
  std::vector<MergeDecision> d(4);
  d[2].kind = MergeDecisionKind::RejectedNoImprovement;
  d[3].kind = static_cast<MergeDecisionKind>(7);
  EXPECT_EQ(merge_decision_counts(d), (MergeDecisionCounts{2, 0, 0, 1, 0, 1}));

  asr::EngineDescriptor engine{"model-a", asr::BackendReport::cpu(), {}, "e", 0, 0};
  engine.backend.in_force = asr::AsrBackend::other("npu-1");
  // Model and engine version agree here, so the differing name inside `other` alone makes the
  // match fail.
  EXPECT_FALSE(engine_identity_matches("model-a", engine, {"model-a", "e", asr::AsrBackend::other("npu-2")}));
  EXPECT_TRUE(engine_identity_matches("model-a", engine, {"model-a", "e", asr::AsrBackend::other("npu-1")}));

  asr::ModelPlacement p{"m", "cuda", "gpu0", 12, 100, 200, std::pair<uint32_t, uint32_t>{30, 32}, 4000};
  const ModelPlacement copy = copy_placement(p);
  EXPECT_EQ(copy, (ModelPlacement{"m", "cuda", "gpu0", 12, 100, 200, std::pair<uint32_t, uint32_t>{30, 32}, 4000}));
}

TEST(ShortcutEdge, SendsStampedEdgesAndIgnoresAClosedChannel) {
  // A frozen instant lets the stamp be compared for equality instead of within a tolerance.
  const auto at = rt::Clock::now();
  auto [tx, rx] = rt::unbounded_channel<HotkeyEdge>();
  auto cb = shortcut_edge_callback(tx, 3, [at] { return at; });
  cb(ShortcutState::Pressed);
  auto edge = rx.recv_timeout(1s);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->binding, 3);
  EXPECT_EQ(edge->at, at);
  EXPECT_EQ(edge->state, ShortcutState::Pressed);

  auto once = shortcut_edge_callback_once(tx, 4, [at] { return at; });
  tx = rt::Sender<HotkeyEdge>();
  once(ShortcutState::Released);
  // The slot is already empty, so this call sends nothing and just the `Released` edge is received
  // below.
  once(ShortcutState::Pressed);
  ASSERT_TRUE(rx.recv_timeout(1s));
  EXPECT_FALSE(rx.recv_timeout(1s));  // the one-shot dropped its sender: the channel closed
  {
    // The inner block takes over the receiver and destroys it at its closing brace, so the
    // callback fires with nobody left to receive.
    auto [closed_tx, closed_rx] = rt::unbounded_channel<HotkeyEdge>();
    auto late = shortcut_edge_callback(closed_tx, 1);
    { auto dead = std::move(closed_rx); }
    late(ShortcutState::Released);  // dropped silently
  }
}

TEST(DetachedTasks, InsertThenNoticeAndReapLowersTheGauge) {
  rt::Runtime runtime{rt::RuntimeOptions{.name = "tasks-test", .worker_threads = 2}};
  std::promise<std::vector<std::string>> done;
  auto steps = std::make_shared<std::vector<std::string>>();
  // The fake ignores the store, which is why the test can pass null for it. Recording the budget
  // shows that the 5000 ms constant reaches the insert.
  InsertWatched insert = [steps](std::shared_ptr<TraceStore>, HistoryEntry e, std::string trace_id,
                                 std::chrono::milliseconds budget) -> rt::Task<void> {
    steps->push_back("insert " + e.trace.trace_id + " " + trace_id + " " + std::to_string(budget.count()));
    co_return;
  };
  NoticePoster notice = [&, steps](const std::string& trace_id, std::string_view title, std::string_view, uint8_t click,
                                   std::string_view kind) {
    steps->push_back(trace_id + " " + std::string(title) + " " + std::to_string(click) + " " + std::string(kind));
    // The notice is the last step, so fulfilling the promise here hands over the complete list;
    // its order proves that the insert ran first.
    done.set_value(*steps);
  };
  HistoryEntry entry;
  entry.trace.trace_id = "t-1";
  // This spawn function takes no runtime handle, so it is called from inside the runtime.
  // `block_on` may return before the detached task has run, hence the wait on the future.
  runtime.block_on([&]() -> rt::Task<void> {
    spawn_settings_unavailable_insert(entry, nullptr, "t-1", insert, notice);
    co_return;
  });
  auto fut = done.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(),
            (std::vector<std::string>{"insert t-1 t-1 5000", "t-1 Dravo: dictation failed 1 dictation-failure"}));

  auto gauge = OrphanGauge::create();
  std::promise<void> reaped;
  std::promise<void> release;
  // `std::function` needs a copyable callable; a shared future can be copied into the lambda, a
  // plain one cannot.
  auto gate = release.get_future().share();
  spawn_session_reap(
      FastPathUnavailable{asr::AsrFallbackReason::TapGap}, gauge,
      [&, gate](FastPath) {
        // Holds the reap until the test has read the gauge; otherwise it could already be back at
        // 0 by then.
        gate.wait();
        reaped.set_value();
      },
      runtime.handle());
  EXPECT_EQ(gauge->value(), 1u);  // raised before the reap runs
  release.set_value();
  reaped.get_future().wait();
  // `reaped` is fulfilled inside the reap, just before the gauge is lowered, so the value may
  // still be 1 here. The loop polls up to 1000 times, sleeping 1 ms each time.
  for (int i = 0; i < 1000 && gauge->value() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(gauge->value(), 0u);
}

}  // namespace
}  // namespace dravo::pipeline_runner
