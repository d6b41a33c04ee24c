// Cancellation: a `CancelSource` owns the decision, `CancelToken`s (cheap copies)
// observe it. Work polls `is_cancelled()`, awaits `cancelled()`, blocks in `wait_for`
// (a plain thread's interruptible sleep), or runs under `until_cancelled`, which drops
// the work at its next suspension point once the token fires. A child source is
// cancelled with its parent. Cancelling is idempotent; everything is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/runtime.h"

namespace dravo::rt {

struct Cancelled {
  std::string to_string() const { return "cancelled"; }
  bool operator==(const Cancelled&) const = default;
};

namespace detail {

struct CancelState {
  std::mutex mu;
  std::atomic<bool> cancelled{false};
  WaitList waiters;
  std::vector<std::weak_ptr<CancelState>> children;

  void cancel() {
    std::vector<std::weak_ptr<CancelState>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled.exchange(true)) return;
      waiters.notify_all();
      kids.swap(children);
    }
    for (auto& k : kids)
      if (auto c = k.lock()) c->cancel();
  }
};

}  // namespace detail

class CancelToken {
 public:
  // A token nobody can cancel.
  CancelToken() : s_(std::make_shared<detail::CancelState>()) {}

  bool is_cancelled() const { return s_->cancelled.load(std::memory_order_acquire); }

  // What a task waits on (see `cancelled` and `until_cancelled`).
  auto trigger() const {
    return detail::list_trigger(s_, s_->mu, s_->waiters, [p = s_.get()] { return p->cancelled.load(); });
  }

  // From a task: resumes once the token is cancelled (at once if it already is).
  auto cancelled() const { return detail::TriggerAwait(trigger()); }

  // From a plain thread: sleeps until cancelled or the deadline; true when cancelled.
  bool wait_until(Clock::time_point deadline) const {
    return detail::block_until(
        s_->mu, s_->waiters, [p = s_.get()] { return p->cancelled.load(); }, deadline);
  }
  bool wait_for(Clock::duration d) const { return wait_until(Clock::now() + d); }

 private:
  explicit CancelToken(std::shared_ptr<detail::CancelState> s) : s_(std::move(s)) {}
  friend class CancelSource;
  std::shared_ptr<detail::CancelState> s_;
};

class CancelSource {
 public:
  CancelSource() : s_(std::make_shared<detail::CancelState>()) {}

  // A source cancelled when `parent` is (at once if it already is), or by itself.
  static CancelSource child_of(const CancelToken& parent) {
    CancelSource child;
    {
      std::lock_guard lock(parent.s_->mu);
      if (!parent.s_->cancelled) {
        auto& kids = parent.s_->children;
        std::erase_if(kids, [](const auto& k) { return k.expired(); });
        kids.push_back(child.s_);
        return child;
      }
    }
    child.cancel();
    return child;
  }

  CancelToken token() const { return CancelToken(s_); }
  void cancel() const { s_->cancel(); }
  bool is_cancelled() const { return s_->cancelled.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<detail::CancelState> s_;
};

// Runs the work (a Task or awaitable) until it ends or the token is cancelled, which
// drops it: its result, or Cancelled.
template <typename X>
auto until_cancelled(const CancelToken& token, X&& work) {
  auto task = detail::into_task(std::forward<X>(work));
  using T = typename decltype(task)::value_type;
  return detail::Race<T, decltype(token.trigger()), Cancelled>(std::move(task), token.trigger());
}

}  // namespace dravo::rt

DRAVO_FORMAT_AS_STRING(dravo::rt::Cancelled);
