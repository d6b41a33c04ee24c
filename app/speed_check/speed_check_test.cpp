// The speed check's thread over injected seams: on a CPU backend it decides once that
// it will not run; a stand-down raised while the server starts interrupts the run and
// stores nothing.
#include "app/speed_check/speed_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/speed_check/test_support.h"
#include "core/base/log_capture.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::app::speed_check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An environment in which a run would go ahead: a GPU tier with large as default, a Vulkan
// backend, the model on disk, idle, power unknown. Each test changes the one thing it is about.
// runtime_for is left empty, so a test whose turns reach a run must set it; still_in_force,
// trace_sink and refresh may stay empty because run_thread checks them first. The callbacks
// capture `this`, so a Rig must stay where it was built.
struct Rig {
  llm::testing::TempDir dir;
  // Atomic because the stand-down test raises it from a second thread while the check reads it.
  std::atomic<uint64_t> stand_down{0};
  int sleeps = 0;
  SpeedCheckEnv env;
  Rig() {
    env.sleep = [this](std::chrono::nanoseconds) { ++sleeps; };
    // Gives exactly three turns: the first sleep makes 1, the sleeps after the turns make 2, 3 and
    // 4, and 4 is the first count above 3.
    env.exiting = [this] { return sleeps > 3; };
    env.inputs = [] {
      return std::optional<SpeedCheckInputs>(
          SpeedCheckInputs{llm::machine_profile(llm::LocalProfileTier::Gpu), true, std::nullopt, true});
    };
    env.probed_backend = [] {
      return std::optional<llm::BackendProbe>(llm::BackendProbe{llm::ComputeBackend::Vulkan, "GPU", 8192});
    };
    env.model_on_disk = [](const llm::LocalModelSpec&) { return true; };
    env.busy = [] { return false; };
    env.on_battery = [] { return llm::OnBattery::Unknown; };
    env.stand_down_version = [this] { return stand_down.load(); };
    env.store_path = dir.path / "local-speed-check.json";
  }
};

TEST(SpeedCheckThread, ACpuBackendDecidesOnceThatItWillNotRun) {
  Rig rig;
  log::ScopedCapture logs(log::Level::Info);
  // A default probe reports the CPU backend, as the logged field below confirms.
  rig.env.probed_backend = [] { return std::optional<llm::BackendProbe>(llm::BackendProbe{}); };
  rig.env.runtime_for =
      [](const llm::LocalModelSpec&) -> llm::LocalResult<std::shared_ptr<llm::SidecarCleanupRuntime>> {
    ADD_FAILURE() << "no runtime is asked for";
    return Err(llm::LocalRuntimeError{});
  };
  run_thread(rig.env);
  const auto events = logs->events_with("the speed check will not run this session");
  // One event and one sleep together show that the thread returned from its first turn instead of
  // waiting for another.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("backend"), "\"cpu\"");
  EXPECT_EQ(events[0].field("on_battery"), "\"unknown\"");
  EXPECT_EQ(rig.sleeps, 1);  // only the first sleep
  EXPECT_FALSE(fs::exists(rig.dir.path / "local-speed-check.json"));
}

TEST(SpeedCheckThread, WaitingIsLoggedOnceAndTheThreadEndsAtExit) {
  Rig rig;
  log::ScopedCapture logs(log::Level::Info);
  // Mains power is the one condition missing, and it may come back, so the decision is Wait and
  // not the end of the thread.
  rig.env.on_battery = [] { return llm::OnBattery::Yes; };
  run_thread(rig.env);
  // Three turns waited, but only the first writes the line.
  EXPECT_EQ(logs->events_with("the speed check is waiting").size(), 1u);
  EXPECT_EQ(rig.sleeps, 4);
}

// Holds the server's start open, raises a stand-down from another thread and expects run_thread to
// come back while the start is still held. The guard notices the new version at its next look, at
// most about 250 ms later.
TEST(SpeedCheckThread, AStandDownDuringTheWarmUpInterruptsAndStoresNothing) {
  Rig rig;
  // Debug level, because the interruption is logged below Info.
  log::ScopedCapture logs(log::Level::Debug);
  // The server's start never gets past its check until the test lets it go.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  llm::SupervisorOptions options;
  options.verify = [gate](const fs::path&) -> Status<runtime_asset::RuntimeAssetError> {
    while (!gate->load()) std::this_thread::sleep_for(1ms);
    // Once let go, the start fails here, so the one-byte "server" file is never launched.
    return Err(runtime_asset::RuntimeAssetError{"released", runtime_asset::RuntimeAssetErrorKind::Missing});
  };
  auto supervisor = llm::SidecarSupervisor::create(rig.dir.path / "state", std::nullopt, options);
  llm::testing::write_file(rig.dir.path / "server", "x");
  llm::LocalModelSpec spec;
  spec.id = "tiny";
  // The gateway can be null because the run ends in ensure_ready, before a sample is sent.
  auto runtime = llm::SidecarCleanupRuntime::create(
      llm::LaunchPlan::for_spec(spec, rig.dir.path / "server", rig.dir.path / "m.gguf", llm::ComputeBackend::Vulkan, 0),
      llm::BackendProbe{llm::ComputeBackend::Vulkan, "GPU", 8192}, nullptr, supervisor);
  rig.env.runtime_for = [runtime](const llm::LocalModelSpec&) {
    return llm::LocalResult<std::shared_ptr<llm::SidecarCleanupRuntime>>(runtime);
  };
  // Replaces the count of sleeps: the version is 0 after the first sleep, so one turn runs, and 1
  // after the interrupted run, so the thread ends there.
  rig.env.exiting = [&] { return rig.stand_down.load() > 0; };  // the stand-down was the exit
  // Waits until the start is in flight. Raised any earlier, the stand-down could come before
  // run_thread reads the version, and would then be part of `seen` and interrupt nothing.
  std::thread dictation([&] {
    while (!supervisor->snapshot().start_in_flight) std::this_thread::sleep_for(1ms);
    rig.stand_down.fetch_add(1);  // a dictation starts
  });
  run_thread(rig.env);
  dictation.join();
  // Opened only after run_thread has returned, which shows that the interruption did not depend on
  // the start finishing, and before the shutdown, so that the verify loop can end.
  gate->store(true);
  supervisor->shutdown();
  EXPECT_EQ(logs->events_with("the speed check was interrupted").size(), 1u);
  EXPECT_TRUE(logs->events_with("speed check recorded").empty());
  EXPECT_FALSE(fs::exists(rig.dir.path / "local-speed-check.json"));
}

// Each of the three turns decides to run and then finds the choice out of date. That is neither a
// failure nor an interruption, so nothing is logged as failed and the thread keeps taking turns.
TEST(SpeedCheckThread, AModelNoLongerInForceSkipsTheRunAndTheTurnWaits) {
  Rig rig;
  log::ScopedCapture logs(log::Level::Info);
  rig.env.still_in_force = [](const llm::LocalModelChoice&) { return false; };
  rig.env.runtime_for =
      [](const llm::LocalModelSpec&) -> llm::LocalResult<std::shared_ptr<llm::SidecarCleanupRuntime>> {
    ADD_FAILURE() << "no runtime is asked for";
    return Err(llm::LocalRuntimeError{});
  };
  run_thread(rig.env);
  EXPECT_EQ(rig.sleeps, 4);  // every turn came back to its sleep until the exit
  EXPECT_TRUE(logs->events_with("the speed check failed").empty());
  EXPECT_FALSE(fs::exists(rig.dir.path / "local-speed-check.json"));
}

// A measured run is logged and reported whether or not its store can be written: with
// no store path, a path whose folder is a plain file, and a writable path.
TEST(SpeedCheckRecording, AMeasurementIsReportedWhetherOrNotItIsSaved) {
  llm::testing::TempDir dir;
  llm::testing::write_file(dir.path / "plain", "x");
  const llm::MachineProfile gpu = llm::machine_profile(llm::LocalProfileTier::Gpu);
  const llm::BackendProbe probe{llm::ComputeBackend::Vulkan, "GPU", 8192};
  const SpeedCheckPlan plan{llm::SpeedCheckKey::make(*gpu->large, probe), *gpu->large, true,
                            llm::LocalProfileTier::Gpu};
  struct Case {
    // Empty means a store kept in memory only; `saved` tells whether a file is expected at the
    // path afterwards.
    std::optional<fs::path> path;
    bool saved;
  } cases[] = {{std::nullopt, false},
               {dir.path / "plain" / "local-speed-check.json", false},
               {dir.path / "local-speed-check.json", true}};
  for (const Case& c : cases) {
    // Sink, store and log capture are new for each case, so every count below starts from zero.
    testing::ReportSink sink;
    llm::SpeedCheckStore store = llm::SpeedCheckStore::open(c.path);
    log::ScopedCapture logs(log::Level::Info);
    // The short sample took 900 ms and the long one ran out of time; for a large model that gives
    // the verdict to go down to the small one.
    const SpeedCheckOutcome measured{SpeedCheckOutcome::Kind::Measured, {900, std::nullopt}, {}};
    EXPECT_EQ(record_outcome(plan, measured, store, &sink), llm::SpeedVerdict::CleanupToSmall);
    // The condition groups as (path and not saved): 0 warnings without a path, 1 for the path
    // under a plain file, 0 for the writable one. Having no path is not a failed save.
    EXPECT_EQ(logs->events_with("the speed check verdict was not saved").size(), c.path && !c.saved ? 1u : 0u);
    // The record is in memory in all three cases, including the one whose save failed.
    EXPECT_EQ(store.records.size(), 1u);
    EXPECT_EQ(c.path && fs::is_regular_file(*c.path), c.saved);
    const auto reports = sink.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].profile, llm::LocalProfileTier::Gpu);
    EXPECT_EQ(reports[0].size, llm::LocalCleanupSize::Large);
    EXPECT_EQ(reports[0].model, gpu->large->model->id);
    EXPECT_EQ(reports[0].prompt, gpu->large->cleanup_prompt);
    EXPECT_EQ(reports[0].backend, llm::ComputeBackend::Vulkan);
    EXPECT_EQ(reports[0].timing, (llm::SpeedTiming{900, std::nullopt}));
    EXPECT_EQ(reports[0].verdict, llm::SpeedVerdict::CleanupToSmall);
  }
  // Interrupted and failed runs report nothing.
  testing::ReportSink sink;
  llm::SpeedCheckStore store = llm::SpeedCheckStore::open(std::nullopt);
  for (auto kind : {SpeedCheckOutcome::Kind::Interrupted, SpeedCheckOutcome::Kind::Failed})
    EXPECT_FALSE(record_outcome(plan, {kind, {}, {}}, store, &sink));
  EXPECT_TRUE(sink.reports().empty());
  EXPECT_TRUE(store.records.empty());
}

TEST(SpeedCheckChoice, TheSizeInForceFollowsTheSettingAndTheClassification) {
  const llm::MachineProfile gpu = llm::machine_profile(llm::LocalProfileTier::Gpu);
  // Asserted and not just expected, since the loop below dereferences the large choice.
  ASSERT_TRUE(gpu->large);
  // The first two rows set the size against the default and the setting wins; the last two leave
  // it unset and the default decides.
  struct Case {
    std::optional<llm::LocalCleanupSize> setting;
    bool large_default;
    bool large;
  } cases[] = {
      {llm::LocalCleanupSize::Large, false, true},
      {llm::LocalCleanupSize::Small, true, false},
      {std::nullopt, true, true},
      {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const auto [large, choice] = choice_in_force({gpu, c.large_default, c.setting, true});
    EXPECT_EQ(large, c.large);
    EXPECT_EQ(choice.model, large ? gpu->large->model : gpu->small.model);
  }
  const llm::MachineProfile low = llm::machine_profile(llm::LocalProfileTier::Low);
  // Checked only if this tier has no large model: then neither the Large setting nor the large
  // default can select one.
  if (!low->large) {
    EXPECT_FALSE(choice_in_force({low, true, llm::LocalCleanupSize::Large, true}).first);
  }
}

}  // namespace
}  // namespace dravo::app::speed_check
