// The killed-child check the meeting's crash tests share: the child reports, line by
// line, how many samples it has fed; the parent kills it once enough were fed and the
// files hold what was fed at least two seconds before, and owes the files that much.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Reads `child`'s lines until `until` samples were fed, then waits until `holds` says the
// files hold what was fed two seconds or more before, kills the child and answers that
// count; 0, after a failure naming `who`, when the child stopped early, the files never
// held it or the kill did not end it. The writer may fall seconds behind on a loaded
// disk (its queue holds 40 s), so what the kill must not lose is what was written.
inline uint64_t owed_after_kill(lmdb::testing::ReportingChild& child, uint64_t until, const std::string& who,
                                const std::function<bool(uint64_t)>& holds) {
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
  uint64_t owed = 0;
  for (const auto& [when, samples] : fed)
    if (when + std::chrono::seconds(2) <= fed.back().first) owed = samples;
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (!holds(owed)) {
    if (Clock::now() > limit) {
      ADD_FAILURE() << "the " << who << "'s files never held the " << owed << " samples fed";
      return 0;
    }
    // The child goes on feeding meanwhile: its lines are read so that it never blocks.
    if (child.read_line().empty()) {
      ADD_FAILURE() << "the " << who << " stopped early";
      return 0;
    }
  }
  if (!child.kill_now()) {
    ADD_FAILURE() << "the kill did not end the " << who;
    return 0;
  }
  return owed;
}

// Whether each of the PCM16 `files` in `folder` holds `samples` samples.
inline bool pcm_files_hold(const std::filesystem::path& folder, const std::vector<std::string>& files,
                           uint64_t samples) {
  for (const std::string& name : files) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(folder / name, ec);
    if (ec || size < samples * 2) return false;
  }
  return true;
}

}  // namespace dravo::meeting::testing
