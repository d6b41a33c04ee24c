// A lock that tasks wait for without blocking their thread, and that may be released on
// another thread than the one that took it (a task can move between workers while it
// holds it). One token in a one-place channel: taking the token locks, putting it back
// unlocks. Safe for concurrent use.
#pragma once

#include <utility>

#include "core/base/channel.h"
#include "core/base/runtime_task.h"

namespace dravo::app::calendar {

class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(rt::Sender<bool> token) : token_(std::move(token)) {}
    Guard(Guard&& o) noexcept : token_(std::move(o.token_)) { o.token_ = {}; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        token_ = std::move(o.token_);
        o.token_ = {};
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (token_.valid()) (void)token_.try_send(true);
      token_ = {};
    }

   private:
    rt::Sender<bool> token_;
  };

  AsyncLock() {
    auto [tx, rx] = rt::channel<bool>(1);
    (void)tx.try_send(true);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  // From a task: waits for the lock.
  rt::Task<Guard> lock() {
    (void)co_await rx_.recv();
    co_return Guard(tx_);
  }
  // From a plain thread.
  Guard lock_blocking() {
    (void)rx_.recv_blocking();
    return Guard(tx_);
  }

 private:
  rt::Sender<bool> tx_;
  rt::Receiver<bool> rx_;
};

}  // namespace dravo::app::calendar
