// The supervisor and the clean-up runtime on the placed llama-server with the tiny
// model: one server for concurrent requests, a clean-up through the gateway, the
// placement's load time counted once, replacement, restart after a kill, and a model
// file the server refuses.
#include <signal.h>

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/local_runtime/cleanup_runtime.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/local_runtime/supervisor_test_support.h"

namespace dravo::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::live_children_running;
using testing::plan_for;
using testing::run;
using testing::TempDir;

const fs::path kRealServer = DRAVO_LLAMA_SERVER;
const fs::path kRealModel = DRAVO_TINY_GGUF;
// Limits each readiness wait, and is shorter than the supervisor's default start deadline of 180
// s.
const WaitBudget kBudget = WaitBudget::of(120s);

// Follows one server through its whole life: two requests, the placement, a clean-up and the
// shutdown.
TEST(RealSupervisor, ConcurrentRequestsShareOneServerAndACleanupAnswersOk) {
  TempDir state;
  auto supervisor = SidecarSupervisor::create(state.path, std::nullopt);
  const LaunchPlan plan = plan_for(kRealServer, kRealModel);
  auto& rt = rt::Runtime::shared();
  // Both tasks are spawned before either is joined, so they can overlap. Whichever decides second
  // either joins the first one's start or finds its server running; both ways lead to the same
  // process.
  auto a = rt.spawn(supervisor->await_ready(plan, 0, kBudget));
  auto b = rt.spawn(supervisor->await_ready(plan, 0, kBudget));
  auto ra = a.join();
  auto rb = b.join();
  // Two layers: the outer result belongs to the task, the inner one to the readiness request.
  ASSERT_TRUE(ra && *ra) << (ra && !*ra ? (*ra).error().detail : "join");
  ASSERT_TRUE(rb && *rb);
  const ReadyEndpoint& ea = **ra;
  const ReadyEndpoint& eb = **rb;
  EXPECT_EQ(ea.pid, eb.pid);
  EXPECT_EQ(ea.port, eb.port);
  EXPECT_EQ(ea.base_url, fmt::format("http://127.0.0.1:{}/v1", ea.port));
  EXPECT_EQ(ea.base_url, eb.base_url);
  EXPECT_EQ(ea.model, "tiny");
  EXPECT_EQ(ea.api_key.text().size(), 26u);
  // An equal key shows that there was one start, since each start makes a fresh key.
  EXPECT_EQ(ea.api_key, eb.api_key);
  EXPECT_EQ(ea.placement, eb.placement);
  EXPECT_EQ(live_children_running(kRealServer), 1u);

  auto first = supervisor->placement();
  ASSERT_TRUE(first);
  EXPECT_GT(first->load_ms, 0u);
  EXPECT_EQ(first->backend, "cpu");
  EXPECT_TRUE(first->ram_bytes_mib);
  // The load time was handed out by the call above, so this one reports zero for the same server.
  EXPECT_EQ(supervisor->placement()->load_ms, 0u);

  auto runtime = SidecarCleanupRuntime::create(plan, BackendProbe{}, std::make_shared<ChatGateway>(), supervisor);
  LocalCleanupRequest request;
  request.budget_ms = 60'000;
  auto answer = run(runtime->cleanup("the quick brown foxes", request));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->text, "ok");
  EXPECT_EQ(answer->provider, "local");
  EXPECT_EQ(runtime->status().failures, 0u);

  // Both endpoints are still in scope with their leases; a shutdown does not wait for them.
  supervisor->shutdown();
  EXPECT_EQ(live_children_running(kRealServer), 0u);
  EXPECT_TRUE(read_registry(state.path).empty());
}

// The second plan must not wait for the first one's start to run out; it retires that start and
// takes its place.
TEST(RealSupervisor, APlanChangeRetiresAStartInProgressAndTheNewPlanServes) {
  TempDir dir;
  SupervisorOptions options;
  options.verify = [](const fs::path&) { return Status<runtime_asset::RuntimeAssetError>{}; };
  auto supervisor = SidecarSupervisor::create(dir.path / "state", std::nullopt, options);
  // Plan A never finishes starting; plan B is the real server.
  const LaunchPlan plan_a = plan_for(testing::standin_in_mode(dir.path, "silent"), kRealModel, "a");
  const LaunchPlan plan_b = plan_for(kRealServer, kRealModel, "b");
  auto a = rt::Runtime::shared().spawn(supervisor->await_ready(plan_a, 0, kBudget));
  while (!supervisor->snapshot().start_in_flight) std::this_thread::sleep_for(1ms);
  // Sent only after A's start is seen in flight, so this request meets a start to retire, not an
  // idle supervisor.
  const auto b = run(supervisor->await_ready(plan_b, 0, kBudget));
  ASSERT_TRUE(b) << b.error().detail;
  EXPECT_EQ(b->model, "b");
  auto ra = a.join();
  ASSERT_TRUE(ra);
  ASSERT_FALSE(*ra);
  // A's caller gets the failure of the start it joined; it is not moved over to plan B's server.
  EXPECT_EQ((*ra).error(), LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed,
                                                 "the local model server was retired before it finished starting"));
  EXPECT_EQ(live_children_running(testing::kStandin), 0u);
  EXPECT_EQ(supervisor->serving_pid(), b->pid);
}

TEST(RealSupervisor, AKilledServerIsRestartedByTheNextRequest) {
  TempDir state;
  log::ScopedCapture logs(log::Level::Info);
  auto supervisor = SidecarSupervisor::create(state.path, std::nullopt);
  const LaunchPlan plan = plan_for(kRealServer, kRealModel);
  const auto first = run(supervisor->await_ready(plan, 0, kBudget));
  ASSERT_TRUE(first) << first.error().detail;
  ASSERT_EQ(::kill(static_cast<pid_t>(first->pid), SIGKILL), 0);
  // The signal takes effect asynchronously. Without this wait the next request could still find
  // the process running and hand out the dying server.
  testing::await_reapable(static_cast<pid_t>(first->pid));
  const auto second = run(supervisor->await_ready(plan, 0, kBudget));
  ASSERT_TRUE(second) << second.error().detail;
  EXPECT_NE(second->pid, first->pid);
  // One exit noticed and two servers ready: the restart happened once, within the second request.
  EXPECT_EQ(logs->events_with("local-LLM sidecar exited unexpectedly; restarting").size(), 1u);
  EXPECT_EQ(logs->events_with("local-LLM sidecar ready").size(), 2u);
  const auto records = read_registry(state.path);
  // The killed server's record is gone from the registry; only its successor is listed.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, second->pid);
}

// The file exists, so the start gets past the missing-model check and it is the server process
// that gives up.
TEST(RealSupervisor, AGarbageModelFailsTheStartLeavingNothing) {
  TempDir dir;
  testing::write_file(dir.path / "garbage.gguf", "GGUF but not really");
  auto supervisor = SidecarSupervisor::create(dir.path / "state", std::nullopt);
  const auto r = run(supervisor->await_ready(plan_for(kRealServer, dir.path / "garbage.gguf"), 0, kBudget));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::SpawnFailed);
  // The error carries the server's own output, at most 40 lines of it.
  EXPECT_FALSE(r.error().logs.empty());
  EXPECT_LE(r.error().logs.size(), 40u);
  EXPECT_EQ(live_children_running(kRealServer), 0u);
  EXPECT_TRUE(read_registry(dir.path / "state").empty());
}

}  // namespace
}  // namespace dravo::llm
