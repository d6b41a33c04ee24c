// Two paths measured side by side: each benchmark iteration runs both once, in
// alternating order, so drift of the machine's state touches both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/base/thread_cpu.h"

namespace dravo::bench {

// Each path's duration per iteration, in microseconds: wall-clock, and processor time
// of the calling thread (what work moved to other threads does not count in).
struct Paired {
  std::vector<double> first_us, second_us;
  std::vector<double> first_cpu_us, second_cpu_us;
  bool failed = false;
};

inline double thread_cpu_us() {
  return std::chrono::duration<double, std::micro>(thread_cpu_now().value_or(std::chrono::nanoseconds{0})).count();
}

// `first` and `second` run one exchange, step or pass each and answer false when it
// failed (the run then stops).
template <typename First, typename Second>
Paired alternate(benchmark::State& state, First&& first, Second&& second) {
  using Clock = std::chrono::steady_clock;
  Paired p;
  auto timed = [](auto& f, std::vector<double>& wall, std::vector<double>& cpu) {
    const double cpu_start = thread_cpu_us();
    const auto start = Clock::now();
    const bool ok = f();
    wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    cpu.push_back(thread_cpu_us() - cpu_start);
    return ok;
  };
  bool first_leads = true;
  for (auto _ : state) {
    const bool ok = first_leads
                        ? timed(first, p.first_us, p.first_cpu_us) && timed(second, p.second_us, p.second_cpu_us)
                        : timed(second, p.second_us, p.second_cpu_us) && timed(first, p.first_us, p.first_cpu_us);
    first_leads = !first_leads;
    if (!ok) {
      p.failed = true;
      break;
    }
  }
  return p;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace dravo::bench
