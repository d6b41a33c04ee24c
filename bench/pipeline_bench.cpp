// The dictation pipeline's own overhead: from the capture sink accepting a capture to
// the paste keystroke, with a recogniser that has already finished, clean-up off and an
// injector that only notes when it would press the keys. Normalisation, the trace
// builders, the watchdogs and the task hops are what is measured. Reports the median
// (target: under 15 ms) and p99 of each run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/hotkey/pipeline_sink.h"
#include "app/hotkey/pipeline_test_support.h"

namespace {

using namespace dravo;
using Clock = std::chrono::steady_clock;
using app::hotkey::testing::PipelineRig;

void BM_AcceptToKeystroke(benchmark::State& state) {
  PipelineRig rig;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> pressed;
  rig.injector->on_keystroke = [&] {
    std::lock_guard lock(mu);
    pressed = Clock::now();
    cv.notify_all();
  };
  app::hotkey::PipelineSink sink(rig.shared());
  std::vector<double> ms;
  size_t runs = 0;
  for (auto _ : state) {
    auto record =
        rig.record(rig.segmented(PipelineRig::recognised("so the meeting moved to three thirty on thursday")));
    rig.to_processing();
    {
      std::lock_guard lock(mu);
      pressed.reset();
    }
    const Clock::time_point accepted = Clock::now();
    sink.accept(std::move(record));
    Clock::time_point at;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return pressed.has_value(); });
      at = *pressed;
    }
    const double elapsed = std::chrono::duration<double>(at - accepted).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1000.0);
    // Let the run finish (history insert) before the next one starts.
    rig.store->inserted.wait_for(++runs);
    if (runs % 100 == 0) rig.ui->clear();
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
BENCHMARK(BM_AcceptToKeystroke)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace
