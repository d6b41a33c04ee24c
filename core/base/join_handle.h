// Join handles: the result of a spawned task, blocking job or named thread, delivered
// as a value. An exception escaping the work becomes `JoinError` Panicked with the
// exception's text; work dropped before it finished (aborted, or its runtime shut
// down) becomes Cancelled. Nothing terminates the process.
//
// A handle can be awaited from a task (`co_await handle.wait()`) or joined from a plain
// thread (`join`, `join_until`); the result is taken by the first join that completes.
// Dropping a handle detaches the work. Handles are move-only; the shared state is
// safe for concurrent use by the worker and the joiner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "core/base/result.h"
#include "core/base/runtime_task.h"

namespace dravo::rt {

struct JoinError {
  enum class Kind { Panicked, Cancelled };
  Kind kind = Kind::Panicked;
  std::string message;  // the fault's text for Panicked

  bool is_panic() const { return kind == Kind::Panicked; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  // "panicked: {message}" or "cancelled"
  std::string to_string() const;
  bool operator==(const JoinError&) const = default;
};

// The text of a caught exception: what() of a std::exception, a thrown string as is,
// else "non-string panic payload".
std::string describe_exception(const std::exception_ptr& e);

namespace detail {

class JoinStateBase {
 public:
  virtual ~JoinStateBase() = default;

  bool finished() const;
  // Completes as Cancelled unless already completed.
  virtual void complete_cancelled() = 0;
  bool abort_requested() const { return abort_requested_.load(std::memory_order_acquire); }
  // Asks the work to stop: a task ends at its next suspension point, a blocking job or
  // thread that has not started yet never runs; started blocking work runs on.
  void request_abort();
  // Set once by the spawner: how to reach a task for `request_abort`.
  void set_abort_action(std::function<void()> action);

  // Blocks until finished or the deadline; true when finished.
  bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

 protected:
  // Marks the state finished and wakes every waiter; `store` runs under the lock and
  // sets the result, and runs only for the first completion.
  template <typename Store>
  void finish(Store&& store) {
    {
      std::lock_guard lock(mu_);
      if (finished_) return;
      store();
      finished_ = true;
      waiters_.notify_all();
    }
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  WaitList waiters_;
  std::atomic<bool> abort_requested_{false};
  std::function<void()> abort_action_;
};

template <typename T>
class JoinState : public JoinStateBase {
 public:
  using Outcome = Result<T, JoinError>;

  template <typename... V>
  void complete_value(V&&... v) {
    finish([&] {
      if constexpr (std::is_void_v<T>) outcome_.emplace();
      else outcome_.emplace(tl::in_place, std::forward<V>(v)...);
    });
  }
  void complete_exception(std::exception_ptr e) {
    finish([&] {
      outcome_.emplace(Err(JoinError{JoinError::Kind::Panicked, describe_exception(e)}));
      exception_ = e;
    });
  }
  void complete_cancelled() override {
    finish([&] { outcome_.emplace(Err(JoinError{JoinError::Kind::Cancelled, {}})); });
  }

  // Only after `finished()`.
  Outcome take() {
    std::lock_guard lock(mu_);
    return std::move(*outcome_);
  }
  // The original exception of a panicked work, for callers that rethrow it.
  std::exception_ptr exception() const {
    std::lock_guard lock(mu_);
    return exception_;
  }

  auto wait_trigger(std::shared_ptr<JoinState> self) {
    return list_trigger(std::move(self), mu_, waiters_, [this] { return finished_; });
  }

 private:
  std::optional<Outcome> outcome_;
  std::exception_ptr exception_;
};

// Runs `fn` and stores its value or its exception; a state already asked to abort is
// completed as cancelled without running `fn`.
template <typename T, typename F>
void run_into(JoinState<T>& state, F& fn) {
  if (state.abort_requested()) {
    state.complete_cancelled();
    return;
  }
  try {
    if constexpr (std::is_void_v<T>) {
      fn();
      state.complete_value();
    } else {
      state.complete_value(fn());
    }
  } catch (...) {
    state.complete_exception(std::current_exception());
  }
}

// Work run on a thread of its own or of the blocking pool; `cancel` when it will never run.
class BlockingJob {
 public:
  virtual ~BlockingJob() = default;
  virtual void run() = 0;
  virtual void cancel() = 0;
};

template <typename T, typename F>
class BlockingCall final : public BlockingJob {
 public:
  BlockingCall(F fn, std::shared_ptr<JoinState<T>> state) : fn_(std::move(fn)), state_(std::move(state)) {}
  void run() override { run_into(*state_, fn_); }
  void cancel() override { state_->complete_cancelled(); }

 private:
  F fn_;
  std::shared_ptr<JoinState<T>> state_;
};

}  // namespace detail

template <typename T>
class [[nodiscard]] JoinHandle {
 public:
  using Outcome = Result<T, JoinError>;

  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return static_cast<bool>(state_); }
  bool is_finished() const { return state_->finished(); }
  void abort() const { state_->request_abort(); }

  // From a task: waits without blocking a thread. The awaitable keeps the shared state
  // alive, so it may be raced against a deadline and the handle kept for later.
  Task<Outcome> wait() const { return wait_on(state_); }

  // From a plain thread: blocks until the work ends.
  Outcome join() const {
    state_->wait_until(std::nullopt);
    return state_->take();
  }
  // Blocks until the work ends or the deadline passes (nothing then).
  std::optional<Outcome> join_until(std::chrono::steady_clock::time_point deadline) const {
    if (!state_->wait_until(deadline)) return std::nullopt;
    return state_->take();
  }
  std::optional<Outcome> join_for(std::chrono::steady_clock::duration d) const {
    return join_until(std::chrono::steady_clock::now() + d);
  }

  const std::shared_ptr<detail::JoinState<T>>& state() const { return state_; }

 private:
  static Task<Outcome> wait_on(std::shared_ptr<detail::JoinState<T>> state) {
    co_await detail::TriggerAwait(state->wait_trigger(state));
    co_return state->take();
  }

  std::shared_ptr<detail::JoinState<T>> state_;
};

}  // namespace dravo::rt

DRAVO_FORMAT_AS_STRING(dravo::rt::JoinError);
