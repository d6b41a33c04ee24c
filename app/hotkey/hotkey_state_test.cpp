/*
 * Exercises the lazy clean-up runtime and the state's operations against fakes that count calls
 * instead of starting processes. LocalRig joins a shared supervisor, a planner and a builder, and
 * its counters tell a reused runtime from a rebuilt one. Counting sinks do the same for usage
 * signals and drains, showing which sink was reached and whether a drain got through.
 */
#include "app/hotkey/hotkey_state.h"

#include <gtest/gtest.h>

#include <future>

#include "app/hotkey/test_sinks.h"
#include "core/base/log_capture.h"
#include "core/base/time.h"
#include "core/hotkey/neighbours.h"

namespace dravo::app::hotkey {
namespace {

namespace pr = pipeline_runner;

using testing::CountingSink;
using testing::Usage;

struct Supervisor : SidecarSupervisor {
  void shutdown() override { ++shutdowns; }
  int shutdowns = 0;
};

// Owns a supervisor separate from the rig's shared one, so a test can tell which of the two a
// shutdown reached.
struct Runtime : SidecarCleanupRuntime {
  Runtime(std::string model) : model(std::move(model)) {}
  CleanupRuntimeStatus runtime_status() const override { return {model, "cpu"}; }
  SidecarSupervisor& supervisor() override { return own; }
  rt::Task<Status<pipeline_runner::LocalRuntimeFailure>> ensure_ready() override {
    co_return Status<pipeline_runner::LocalRuntimeFailure>();
  }
  rt::Task<Result<pipeline_runner::CleanupReply, pipeline_runner::LocalRuntimeFailure>> cleanup(
      std::string, pipeline_runner::LocalCleanupRequest) override {
    co_return Err(pipeline_runner::LocalRuntimeFailure::RuntimeMissing);
  }
  pipeline_runner::LocalRuntimeStatus status() const override { return {model}; }
  std::optional<pipeline_runner::ModelPlacement> placement() const override { return std::nullopt; }
  std::string model;
  Supervisor own;
};

// Both callbacks capture this rig by address, so it must stay in place and outlive any call into
// `lazy`. `shared` is declared before `lazy` because members initialise in that order and `lazy`
// is built from it.
struct LocalRig {
  std::shared_ptr<Supervisor> shared = std::make_shared<Supervisor>();
  int plans = 0, builds = 0;
  bool plan_fails = false;
  std::shared_ptr<LazyLocalCleanupRuntime> lazy = std::make_shared<LazyLocalCleanupRuntime>(
      shared,
      [this](const std::string& model) -> Result<LaunchPlan, std::string> {
        ++plans;
        if (plan_fails) return Err(std::string("model_missing"));
        return LaunchPlan{model, std::nullopt};
      },
      [this](const LaunchPlan& plan, const std::shared_ptr<SidecarSupervisor>&) {
        ++builds;
        return std::make_shared<Runtime>(plan.model_id);
      });
};

TEST(LazyLocalCleanupRuntime, BuildsOncePerModelAndPlansAgainAfterAFailure) {
  log::ScopedCapture logs;
  LocalRig rig;
  auto a = rig.lazy->get_or_build("qwen-small");
  auto b = rig.lazy->get_or_build("qwen-small");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(rig.builds, 1);
  EXPECT_TRUE(logs->contains_message("local cleanup runtime constructed (first Local-mode use this session)"));
  // A different model replaces the runtime in the slot, which brings the build count to 2.
  auto c = rig.lazy->get_or_build("qwen-large");
  ASSERT_TRUE(c);
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(rig.builds, 2);
  EXPECT_EQ(static_cast<Runtime&>(**a).model, "qwen-small");  // the old share lives on

  // The slot holds qwen-large here, so asking for qwen-small needs a new plan. When that plan
  // fails, the old runtime is not left behind in the slot.
  rig.plan_fails = true;
  auto d = rig.lazy->get_or_build("qwen-small");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "model_missing");
  EXPECT_EQ(rig.lazy->take(), nullptr);  // the slot stays empty
  rig.plan_fails = false;
  EXPECT_TRUE(rig.lazy->get_or_build("qwen-small"));
  // Four plans for five requests: qwen-small plans once and is then reused, qwen-large plans, the
  // failed attempt still counts, and the retry plans again.
  EXPECT_EQ(rig.plans, 4);
}

TEST(HotkeyState, ShutdownLocalCleanup) {
  LocalRig rig;
  HotkeyState state;
  state.local_cleanup = rig.lazy;
  state.shutdown_local_cleanup();  // nothing built: only the shared supervisor
  EXPECT_EQ(rig.shared->shutdowns, 1);
  auto built = rig.lazy->get_or_build("m");
  ASSERT_TRUE(built);
  // `built` keeps its share after the slot is emptied, so the runtime's counter can still be read
  // below.
  state.shutdown_local_cleanup();
  EXPECT_EQ(static_cast<Runtime&>(**built).own.shutdowns, 1);
  state.shutdown_local_cleanup();  // the slot is already empty
  EXPECT_EQ(static_cast<Runtime&>(**built).own.shutdowns, 1);
  // The shared supervisor is told to stop on each of the three calls, whether or not a runtime was
  // built.
  EXPECT_EQ(rig.shared->shutdowns, 3);
}

TEST(HotkeyState, HoldBindingActiveNeedsSourceAndAliveFlag) {
  HotkeyState state;
  // The alive flag is already true in a new state, so this false comes from the missing source.
  EXPECT_FALSE(state.hold_to_talk_binding_active());
  state.hold_source.set(std::make_shared<HotkeySource>());
  EXPECT_TRUE(state.hold_to_talk_binding_active());
  state.hold_alive->store(false);
  EXPECT_FALSE(state.hold_to_talk_binding_active());
}

TEST(HotkeyState, SwapTraceSinkAndUsageSignals) {
  auto local = std::make_shared<CountingSink>();
  auto telemetry = std::make_shared<CountingSink>();
  HotkeyState state;
  state.trace_sink = std::make_shared<SwappableTraceSink>(local);
  // Chooses by the switch alone and ignores the endpoint, so the address passed below is never
  // contacted.
  state.build_sink = [&](bool on, const std::string&) -> std::shared_ptr<TraceSink> { return on ? telemetry : local; };
  EXPECT_FALSE(record_usage_signal(nullptr, Usage()));
  EXPECT_TRUE(record_usage_signal(&state, Usage()));
  state.swap_trace_sink(true, "https://otel.example");
  EXPECT_TRUE(record_usage_signal(&state, Usage()));
  // One signal each: the first arrived before the swap and the second after it, while the call
  // with a null state reached neither sink.
  EXPECT_EQ(local->usage.load(), 1);
  EXPECT_EQ(telemetry->usage.load(), 1);
}

TEST(HotkeyState, PrepareForUpdateDrainsWithinItsBudget) {
  LocalRig rig;
  auto sink = std::make_shared<CountingSink>();
  std::promise<void> release;
  // Shared with the stuck drain, which may outlive this test's frame.
  static std::shared_future<void> gate;
  // Must be set before the drain starts, since the sink waits on this gate through a plain
  // pointer.
  gate = release.get_future().share();
  sink->drain_gate = &gate;
  HotkeyState state;
  state.trace_sink = std::make_shared<SwappableTraceSink>(sink);
  state.local_cleanup = rig.lazy;
  prepare_for_update(&state, std::chrono::milliseconds(5));  // returns although the drain is stuck
  // Still 0 because the drain is held at the gate, so the return above came from the 5 ms budget
  // running out.
  EXPECT_EQ(sink->drains.load(), 0);
  EXPECT_EQ(rig.shared->shutdowns, 1);
  // Lets the held drain finish, so it does not keep a thread of the shared blocking pool waiting.
  release.set_value();
  prepare_for_update(nullptr);
}

TEST(HotkeyState, NowUnixMsIsWallClock) {
  const uint64_t ms = dravo::unix_ms_now();
  const auto expect =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The cast to a signed type matters: the second reading is taken later, so the difference is
  // usually zero or slightly negative and would wrap if unsigned. With readings of 5000 and 5002
  // it is -2, which passes as 2.
  EXPECT_LE(std::llabs(static_cast<long long>(ms) - expect), 1000);
}

}  // namespace
}  // namespace dravo::app::hotkey
