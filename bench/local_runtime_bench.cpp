// The local model server's hot paths against their floors, in the same run:
// - `await_ready` on a serving supervisor (one lock, one non-blocking child-status
//   query, a few copies) against a bare mutex lock plus waitpid(WNOHANG) on a live
//   child; target: within 3x, per call, as the `ns_per_call` counters show;
// - a clean-up through the local runtime on the real llama-server with the tiny model
//   against a direct libcurl POST of the same request to the same server; target: the
//   median at most 2 ms above.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>

#include "bench/bare_post.h"
#include "core/base/json.h"
#include "core/base/runtime.h"
#include "core/llm/chat_gateway.h"
#include "core/llm/local_runtime/cleanup_runtime.h"
#include "core/llm/local_runtime/process.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/prompt.h"

namespace {

using namespace dravo;
using Clock = std::chrono::steady_clock;
constexpr int kBatch = 1000;

struct Serving {
  std::shared_ptr<llm::SidecarSupervisor> supervisor;
  llm::LaunchPlan plan;
  llm::ReadyEndpoint endpoint;
  std::string failure;
};

Serving& serving() {
  static Serving* s = [] {
    auto* out = new Serving;
    const auto dir = std::filesystem::temp_directory_path() / ("dravo-bench-llm-" + std::to_string(::getpid()));
    out->supervisor = llm::SidecarSupervisor::create(dir, std::nullopt);
    llm::LocalModelSpec spec;
    spec.id = "tiny";
    out->plan = llm::LaunchPlan::for_spec(spec, DRAVO_LLAMA_SERVER, DRAVO_TINY_GGUF, llm::ComputeBackend::Cpu, 0);
    auto ready = rt::Runtime::shared().block_on(
        out->supervisor->await_ready(out->plan, 0, llm::WaitBudget::of(std::chrono::seconds(120))));
    if (!ready || !*ready)
      out->failure = ready ? (*ready).error().detail : ready.error().to_string();
    else
      out->endpoint = **ready;
    return out;
  }();
  return *s;
}

void BM_AwaitReadyServing(benchmark::State& state) {
  Serving& s = serving();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  double total_ns = 0;
  for (auto _ : state) {
    auto batch = rt::Runtime::shared().block_on([&s]() -> rt::Task<double> {
      const auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        auto wait = s.supervisor->await_ready(s.plan, 0, llm::WaitBudget::of(std::chrono::seconds(5)));
        auto got = co_await std::move(wait);
        benchmark::DoNotOptimize(got);
      }
      co_return std::chrono::duration<double>(Clock::now() - start).count();
    });
    const double seconds = batch ? *batch : 0;
    state.SetIterationTime(seconds);
    total_ns += seconds * 1e9;
  }
  state.counters["ns_per_call"] = total_ns / (static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_AwaitReadyServing)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LockAndWaitpidFloor(benchmark::State& state) {
  llm::ProcessCommand sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"600"};
  auto child = llm::spawn_process(sleeper);
  if (!child) return state.SkipWithError(child.error().message.c_str());
  std::mutex mu;
  double total_ns = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::lock_guard lock(mu);
      int status = 0;
      benchmark::DoNotOptimize(::waitpid(child->child.pid(), &status, WNOHANG));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_ns += seconds * 1e9;
  }
  state.counters["ns_per_call"] = total_ns / (static_cast<double>(state.iterations()) * kBatch);
  child->child.kill();
  (void)child->child.wait();
}
BENCHMARK(BM_LockAndWaitpidFloor)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

constexpr std::string_view kText = "the quick brown foxes";

void BM_LocalCleanupOnTheRealServer(benchmark::State& state) {
  Serving& s = serving();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  auto runtime = llm::SidecarCleanupRuntime::create(s.plan, llm::BackendProbe{}, std::make_shared<llm::ChatGateway>(),
                                                    s.supervisor);
  for (auto _ : state) {
    auto done = rt::Runtime::shared().block_on([runtime]() -> rt::Task<bool> {
      llm::LocalCleanupRequest request;
      request.budget_ms = 60'000;
      auto call = runtime->cleanup(std::string(kText), request);
      auto got = co_await std::move(call);
      co_return got.has_value();
    });
    if (!done || !*done) state.SkipWithError("the clean-up failed");
  }
}
BENCHMARK(BM_LocalCleanupOnTheRealServer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DirectPostToTheRealServer(benchmark::State& state) {
  Serving& s = serving();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  const llm::RenderedPrompt p = llm::render(llm::PromptVersion::CleanupV3, kText, {}, std::nullopt);
  json::Writer w;
  w.begin_object().key("model").value(s.endpoint.model).key("messages").begin_array();
  w.begin_object().key("role").value("system").key("content").value(p.system).end_object();
  w.begin_object().key("role").value("user").key("content").value(p.user).end_object();
  w.end_array().key("temperature").value(uint64_t{0}).key("max_tokens").value(uint64_t{900}).end_object();
  const std::string body = w.text();
  bench::bare_post_loop(state, s.endpoint.base_url + "/chat/completions", body, s.endpoint.api_key.text());
}
BENCHMARK(BM_DirectPostToTheRealServer)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
