// A coalescing wake-up: any number of `notify` calls before a `wait` returns cost one
// wake-up. Used by the activity marker; safe for concurrent use, `notify` never blocks
// for long (one short lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dravo::crash_report::activity {

class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mu_);
      ++pending_;
    }
    cv_.notify_one();
  }
  // Blocks until at least one wake-up is pending and takes them all; false once closed.
  bool wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_ > 0 || closed_; });
    if (pending_ == 0) return false;
    pending_ = 0;
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t pending_ = 0;
  bool closed_ = false;
};

}  // namespace dravo::crash_report::activity
