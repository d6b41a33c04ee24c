// The speed check's whole run on the placed llama-server with the tiny model, the
// compute backend probe injected as vulkan (the CPU-only build would never run it):
// the three samples are sent, the verdict is stored, saved, logged and reported, the
// profile is asked to refresh, and the next turn finds the key stored.
#include <gtest/gtest.h>

#include <atomic>

#include "app/speed_check/speed_check.h"
#include "app/speed_check/test_support.h"
#include "core/base/log_capture.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/test_support.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::app::speed_check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SpeedCheckOnTheRealServer, AVulkanRunStoresReportsAndThenStandsDown) {
  llm::testing::TempDir dir;
  // A base machine checks its small model (the tiny model reads bytes, and the small
  // model's prompt with the long sample fits the clean-up context byte by byte).
  const llm::MachineProfile base = llm::machine_profile(llm::LocalProfileTier::Base);
  const llm::BackendProbe probe{llm::ComputeBackend::Vulkan, "Test GPU", 8192};
  auto supervisor = llm::SidecarSupervisor::create(dir.path / "state", std::nullopt);
  llm::LocalModelSpec spec;
  spec.id = "tiny";
  // The plan a vulkan probe gives (GPU layers and the rest), run by the CPU build.
  llm::LaunchPlan plan =
      llm::LaunchPlan::for_spec(spec, DRAVO_LLAMA_SERVER, DRAVO_TINY_GGUF, llm::ComputeBackend::Vulkan, 0);
  plan.threads = llm::testing::kTestServerThreads;
  auto runtime = llm::SidecarCleanupRuntime::create(plan, probe, std::make_shared<llm::ChatGateway>(), supervisor);

  auto sink = std::make_shared<testing::ReportSink>();
  std::atomic<int> refreshes{0};
  SpeedCheckEnv env;
  env.call_limit = 120s;  // the measured values are not judged here, only carried
  env.sleep = [](std::chrono::nanoseconds) {};
  env.exiting = [] { return false; };
  env.inputs = [base] { return std::optional<SpeedCheckInputs>(SpeedCheckInputs{base, false, std::nullopt, true}); };
  env.probed_backend = [probe] { return std::optional<llm::BackendProbe>(probe); };
  env.model_on_disk = [](const llm::LocalModelSpec&) { return true; };
  env.busy = [] { return false; };
  env.on_battery = [] { return llm::OnBattery::No; };
  env.runtime_for = [runtime](const llm::LocalModelSpec&) {
    return llm::LocalResult<std::shared_ptr<llm::SidecarCleanupRuntime>>(runtime);
  };
  env.stand_down_version = [] { return uint64_t{0}; };
  env.store_path = dir.path / "local-speed-check.json";
  env.refresh = [&] { ++refreshes; };
  env.still_in_force = [](const llm::LocalModelChoice&) { return true; };
  env.trace_sink = [sink]() -> std::shared_ptr<pipeline_runner::TraceSink> { return sink; };

  log::ScopedCapture logs(log::Level::Info);
  run_thread(env);
  supervisor->shutdown();

  ASSERT_TRUE(logs->events_with("the speed check failed").empty()) << [&] {
    std::string all;
    for (const auto& line : logs->lines()) all += line + "\n";
    return all;
  }();
  const auto reports = sink->reports();
  ASSERT_EQ(reports.size(), 1u);
  const pipeline_runner::SpeedCheckReport& r = reports[0];
  EXPECT_EQ(r.profile, llm::LocalProfileTier::Base);
  EXPECT_EQ(r.size, llm::LocalCleanupSize::Small);
  EXPECT_EQ(r.model, base->small.model->id);
  EXPECT_EQ(r.prompt, base->small.cleanup_prompt);
  EXPECT_EQ(r.backend, llm::ComputeBackend::Vulkan);
  ASSERT_TRUE(r.timing.short_ms && r.timing.long_ms);
  EXPECT_EQ(refreshes.load(), 1);

  // The file holds the same record under the probe's device and the server's build.
  const auto saved = llm::parse_store(llm::testing::read_file(*env.store_path));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u);
  const llm::StoredVerdict& v = saved->front();
  EXPECT_EQ(v.key, (llm::SpeedCheckKey{r.model, r.prompt, llm::ComputeBackend::Vulkan, "Test GPU",
                                       std::string(runtime_asset::kBuildLabel)}));
  EXPECT_EQ(v.verdict, r.verdict);
  EXPECT_EQ(v.timing, r.timing);

  const auto recorded = logs->events_with("speed check recorded");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].field("backend"), "\"vulkan\"");
  EXPECT_EQ(recorded[0].field("size"), "\"small\"");
  const auto stood_down = logs->events_with("the speed check will not run this session");
  ASSERT_EQ(stood_down.size(), 1u);
  EXPECT_EQ(stood_down[0].field("verdict_stored"), "true");
  EXPECT_TRUE(llm::read_registry(dir.path / "state").empty());  // the server was stopped and reaped
}

}  // namespace
}  // namespace dravo::app::speed_check
