// The blocking pool behind `spawn_blocking` (internal to the runtime). Threads are
// started on demand up to a bound and leave after an idle period; jobs beyond the
// bound wait in order. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/join_handle.h"

namespace dravo::rt::detail {

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  // `thread_start` runs first on every new thread (naming, runtime registration).
  BlockingPool(unsigned max_threads, std::chrono::milliseconds keep_alive, std::function<void()> thread_start);

  void submit(std::unique_ptr<BlockingJob> job);
  // Cancels queued jobs, refuses new ones, and waits up to `grace` for running ones;
  // threads still busy after that finish their job alone and exit.
  void shutdown(std::chrono::milliseconds grace);
  size_t threads() const;

 private:
  void worker();

  const unsigned max_threads_;
  const std::chrono::milliseconds keep_alive_;
  const std::function<void()> thread_start_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<std::unique_ptr<BlockingJob>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t wakeups_ = 0;  // notifications sent to idle threads and not yet taken
  bool shutdown_ = false;
};

}  // namespace dravo::rt::detail
