// The local model server's hot paths against their floors, each pair alternated per
// iteration in one benchmark:
// - `await_ready` on a serving supervisor (one lock, one non-blocking child-status
//   query, a few copies) against a bare mutex lock plus waitpid(WNOHANG) on a live
//   child; target: within 3x, per call, as the `ns_per_call` counters show;
// - a clean-up through the local runtime on the real llama-server with the tiny model
//   against a direct libcurl POST of the same request to the same server; target: the
//   median at most 2 ms above (`median_extra_ms`).
// The server is stopped and its state folder removed when the run ends.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "bench/alternate.h"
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
  std::filesystem::path dir;
  std::shared_ptr<llm::SidecarSupervisor> supervisor;
  llm::LaunchPlan plan;
  llm::ReadyEndpoint endpoint;
  std::string failure;
};

Serving* started = nullptr;

Serving& serving() {
  static Serving* s = [] {
    auto* out = new Serving;
    const auto dir = std::filesystem::temp_directory_path() / ("dravo-bench-llm-" + std::to_string(::getpid()));
    out->dir = dir;
    out->supervisor = llm::SidecarSupervisor::create(dir, std::nullopt);
    llm::LocalModelSpec spec;
    spec.id = "tiny";
    out->plan = llm::LaunchPlan::for_spec(spec, DRAVO_LLAMA_SERVER, DRAVO_TINY_GGUF, llm::ComputeBackend::Cpu, 0);
    auto ready = rt::Runtime::shared().block_on(
        out->supervisor->await_ready(out->plan, 0, llm::WaitBudget::of(std::chrono::seconds(120))));
    if (!ready || !*ready) out->failure = ready ? (*ready).error().detail : ready.error().to_string();
    else out->endpoint = **ready;
    started = out;
    return out;
  }();
  return *s;
}

// Stops the server a benchmark started and removes its state folder.
void tear_down() {
  if (!started) return;
  if (started->supervisor) started->supervisor->shutdown();
  started->supervisor.reset();
  std::error_code ec;
  std::filesystem::remove_all(started->dir, ec);
}

// Per iteration one batch of each path, in alternating order.
void BM_AwaitReadyAgainstLockAndWaitpid(benchmark::State& state) {
  Serving& s = serving();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  llm::ProcessCommand sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"600"};
  auto child = llm::spawn_process(sleeper);
  if (!child) return state.SkipWithError(child.error().message.c_str());
  std::mutex mu;
  auto paired = bench::alternate(
      state,
      [&s] {
        auto batch = rt::Runtime::shared().block_on([&s]() -> rt::Task<bool> {
          for (int i = 0; i < kBatch; ++i) {
            auto wait = s.supervisor->await_ready(s.plan, 0, llm::WaitBudget::of(std::chrono::seconds(5)));
            auto got = co_await std::move(wait);
            benchmark::DoNotOptimize(got);
          }
          co_return true;
        });
        return batch.has_value();
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) {
          std::lock_guard lock(mu);
          int status = 0;
          benchmark::DoNotOptimize(::waitpid(child->child.pid(), &status, WNOHANG));
        }
        return true;
      });
  child->child.kill();
  (void)child->child.wait();
  if (paired.failed) return state.SkipWithError("await_ready failed");
  const double ready = bench::mean(paired.first_us), floor = bench::mean(paired.second_us);
  state.counters["await_ready_ns_per_call"] = ready * 1e3 / kBatch;
  state.counters["floor_ns_per_call"] = floor * 1e3 / kBatch;
  state.counters["ratio"] = floor > 0 ? ready / floor : 0;
}
BENCHMARK(BM_AwaitReadyAgainstLockAndWaitpid)->Iterations(40);

constexpr std::string_view kText = "the quick brown foxes";

// Per iteration one clean-up through the local runtime and one direct POST of the same
// request, in alternating order; the counters are both medians and their difference.
void BM_LocalCleanupAgainstDirectPost(benchmark::State& state) {
  Serving& s = serving();
  if (!s.failure.empty()) return state.SkipWithError(s.failure.c_str());
  auto runtime = llm::SidecarCleanupRuntime::create(s.plan, llm::BackendProbe{}, std::make_shared<llm::ChatGateway>(),
                                                    s.supervisor);
  const llm::RenderedPrompt p = llm::render(llm::PromptVersion::CleanupV3, kText, {}, std::nullopt);
  json::Writer w;
  w.begin_object().key("model").value(s.endpoint.model).key("messages").begin_array();
  w.begin_object().key("role").value("system").key("content").value(p.system).end_object();
  w.begin_object().key("role").value("user").key("content").value(p.user).end_object();
  w.end_array().key("temperature").value(uint64_t{0}).key("max_tokens").value(uint64_t{900}).end_object();
  const std::string body = w.text();
  bench::BarePost direct(s.endpoint.base_url + "/chat/completions", body, s.endpoint.api_key.text());

  auto paired = bench::alternate(
      state,
      [&runtime] {
        auto done = rt::Runtime::shared().block_on([runtime]() -> rt::Task<bool> {
          llm::LocalCleanupRequest request;
          request.budget_ms = 60'000;
          auto call = runtime->cleanup(std::string(kText), request);
          auto got = co_await std::move(call);
          co_return got.has_value();
        });
        return done && *done;
      },
      [&direct] { return direct.once(); });
  if (paired.failed) return state.SkipWithError("the clean-up or the direct POST failed");
  const double local = bench::median(paired.first_us) / 1e3, posted = bench::median(paired.second_us) / 1e3;
  state.counters["local_median_ms"] = local;
  state.counters["direct_median_ms"] = posted;
  state.counters["median_extra_ms"] = local - posted;
}
BENCHMARK(BM_LocalCleanupAgainstDirectPost)->Iterations(30)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tear_down();
  return 0;
}
