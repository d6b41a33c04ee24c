// Two paths measured side by side: each benchmark iteration runs both once, in
// alternating order, so drift of the machine's state touches both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace dravo::bench {

// Each path's duration per iteration, in microseconds.
struct Paired {
  std::vector<double> first_us, second_us;
  bool failed = false;
};

// `first` and `second` run one exchange, step or pass each and answer false when it
// failed (the run then stops).
template <typename First, typename Second>
Paired alternate(benchmark::State& state, First&& first, Second&& second) {
  using Clock = std::chrono::steady_clock;
  Paired p;
  auto timed = [](auto& f, std::vector<double>& into) {
    const auto start = Clock::now();
    const bool ok = f();
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return ok;
  };
  bool first_leads = true;
  for (auto _ : state) {
    const bool ok = first_leads ? timed(first, p.first_us) && timed(second, p.second_us)
                                : timed(second, p.second_us) && timed(first, p.first_us);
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
