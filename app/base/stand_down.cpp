/*
 * Keeps one version number under a mutex: a send raises it and wakes the waiters, and each waiter
 * compares it with the version it was given.
 */
#include "app/base/stand_down.h"

#include <condition_variable>
#include <mutex>

namespace dravo::app {

namespace {

struct StandDown {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t counter = 0;
  uint64_t version = 0;
};
StandDown& stand_down() {
  static StandDown* signal = new StandDown();  // never destroyed: waiters may outlive main
  return *signal;
}

}  // namespace

void yield_background_work() {
  StandDown& s = stand_down();
  {
    std::lock_guard lock(s.mu);
    ++s.counter;
    ++s.version;
  }
  s.cv.notify_all();
}

uint64_t stand_down_version() {
  StandDown& s = stand_down();
  std::lock_guard lock(s.mu);
  return s.version;
}

bool wait_for_stand_down(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  StandDown& s = stand_down();
  std::unique_lock lock(s.mu);
  // The predicate runs before the first sleep, so a send made between reading `seen` and this call
  // still counts.
  return s.cv.wait_until(lock, deadline, [&] { return s.version != seen; });
}

}  // namespace dravo::app
