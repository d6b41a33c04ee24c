// Command router latency: decode, dispatch (including the hop to the serial command
// thread) and reply, waited for by the caller, for `get_app_info` and for
// `save_own_server` with its `draft` record. Reports p50 and p99 in microseconds;
// target p50 under 20 µs each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/recording_host.h"
#include "app/commands/router.h"

namespace {

using namespace dravo::commands;

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    done = false;
  }
};

void call_and_wait(benchmark::State& state, const std::string& name, const std::string& args) {
  auto states = std::make_shared<ManagedStates>();
  auto host = std::make_shared<RecordingHost>(nullptr);
  Router router(states, host);
  Waiter w;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    router.dispatch(CommandCall{name, args, "main"}, Reply(name, [&w](bool, std::string) {
                      std::lock_guard lock(w.mu);
                      w.done = true;
                      w.cv.notify_one();
                    }));
    w.wait();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_GetAppInfo(benchmark::State& state) { call_and_wait(state, "get_app_info", "{}"); }

void BM_SaveOwnServerDraft(benchmark::State& state) {
  call_and_wait(state, "save_own_server",
                R"({"draft": {"baseUrl": "http://127.0.0.1:8080/v1", "model": "qwen2.5-7b-instruct",
                    "contextTokens": 32768, "credential": {"kind": "replace", "secret": "sk-local-0123456789"}},
                    "activate": true})");
}

BENCHMARK(BM_GetAppInfo);
BENCHMARK(BM_SaveOwnServerDraft);

}  // namespace
