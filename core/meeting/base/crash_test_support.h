// The killed-child check the meeting's crash tests share: the child reports, line by
// line, how many samples it has fed; the parent kills it once enough were fed and
// owes the files what was fed at least two seconds before the kill.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/lmdb/test_support.h"

namespace dravo::meeting::testing {

// The child's side: after each 10 ms chunk, the samples fed so far as a line on
// descriptor 3, then a sleep to the next chunk's time. Ends the child (status 6) when
// the parent stopped listening.
class FedReports {
 public:
  void fed(uint64_t samples) {
    const std::string line = std::to_string(samples) + "\n";
    if (::write(3, line.data(), line.size()) < 0) std::_Exit(6);
    next_ += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next_);
  }

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

// Reads `child`'s lines until `until` samples were fed, kills it and answers the
// samples fed two seconds or more before the kill; 0, after a failure naming `who`,
// when the child stopped early or the kill did not end it.
inline uint64_t owed_after_kill(lmdb::testing::ReportingChild& child, uint64_t until, const std::string& who) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<Clock::time_point, uint64_t>> fed;
  for (;;) {
    const std::string line = child.read_line();
    if (line.empty()) {
      ADD_FAILURE() << "the " << who << " stopped early";
      return 0;
    }
    fed.emplace_back(Clock::now(), std::stoull(line));
    if (fed.back().second >= until) break;
  }
  const auto killed_at = Clock::now();
  if (!child.kill_now()) {
    ADD_FAILURE() << "the kill did not end the " << who;
    return 0;
  }
  uint64_t owed = 0;
  for (const auto& [when, samples] : fed)
    if (when + std::chrono::seconds(2) <= killed_at) owed = samples;
  return owed;
}

}  // namespace dravo::meeting::testing
