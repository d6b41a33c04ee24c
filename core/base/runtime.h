// The asynchronous runtime: a multi-threaded task pool running coroutine `Task`s, a
// blocking pool for file, keychain and store work, timers on the steady clock, racing
// work against a deadline, and a `block_on` for threads that must wait.
//
// One shared runtime serves the application (`Runtime::shared()`); parts that want an
// event loop of their own make their own `Runtime` (one worker thread is a
// single-threaded loop). Everything here may be called from any thread. Awaitables
// (sleep_for, timeout, channel and join waits, ...) may only be awaited inside a
// spawned task. Destroying a Runtime cancels its tasks at their suspension points and
// waits a grace period for running blocking work, which is then left to finish alone.
//
// Channels are in channel.h and oneshot.h, cancellation tokens in cancel.h.
#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/join_handle.h"
#include "core/base/runtime_task.h"

namespace dravo::rt {

using Clock = std::chrono::steady_clock;

struct RuntimeOptions {
  std::string name = "dravo-rt";  // threads are "{name}-worker" and "{name}-blocking"
  unsigned worker_threads = 0;    // 0: one per processor it may run on, at least two
  unsigned max_blocking_threads = 512;
  std::chrono::milliseconds blocking_keep_alive{10'000};  // an idle blocking thread then exits
};

// The error of a race lost to its deadline.
struct Elapsed {
  std::string to_string() const { return "deadline has elapsed"; }
  bool operator==(const Elapsed&) const = default;
};

namespace detail {

class Core;  // pools, timers and task registry (runtime.cpp)

// The runtime of the running task, else of this pool thread, else the shared one.
std::shared_ptr<Core> current_core();
void spawn_root(const std::shared_ptr<Core>& core, std::coroutine_handle<> root,
                const std::shared_ptr<JoinStateBase>& state);
void submit_blocking(const std::shared_ptr<Core>& core, std::unique_ptr<BlockingJob> job);

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};
// Fires `w` at `deadline`; null when the runtime has shut down (the waker then never fires).
std::shared_ptr<Timer> start_timer(const std::shared_ptr<Core>& core, Clock::time_point deadline,
                                   std::shared_ptr<Waker> w);

struct TimerTrigger {
  Clock::time_point deadline;
  std::shared_ptr<Timer> timer;
  bool arm(const std::shared_ptr<Waker>& w) {
    timer = start_timer(current_core(), deadline, w);
    return true;
  }
  void disarm(const std::shared_ptr<Waker>&, Waker::Disarmed) {
    if (timer) timer->cancel();
  }
};

struct ImmediateTrigger {
  bool arm(const std::shared_ptr<Waker>& w) {
    w->fire();
    return true;
  }
  void disarm(const std::shared_ptr<Waker>&, Waker::Disarmed) {}
};

// The frame that owns a spawned task: it runs the task and stores its outcome. The
// runtime completes the outcome as Cancelled if it destroys the frame first.
struct RootTask {
  struct promise_type {
    RootTask get_return_object() noexcept { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_always final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }  // run_root catches all
  };
  std::coroutine_handle<promise_type> handle;
};

template <typename T, typename Make>
RootTask run_root(Make make, std::shared_ptr<JoinState<T>> state) {
  try {
    Task<T> task = make();
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->complete_value();
    } else {
      T value = co_await std::move(task);
      state->complete_value(std::move(value));
    }
  } catch (...) {
    state->complete_exception(std::current_exception());
  }
}

template <typename F>
using TaskOf = std::invoke_result_t<F&>;

// Races `inner` against a trigger inside the awaiting task: the first to finish wins
// and the loser is dropped (a losing Task's frame is destroyed at its suspension
// point). When both are ready at once the work wins. The work's exception propagates.
template <typename T, Trigger Tr, typename E>
class Race {
 public:
  Race(Task<T> inner, Tr trigger) : inner_(std::move(inner)), trigger_(std::move(trigger)) {}
  Race(Race&&) = default;
  Race& operator=(Race&&) = delete;
  ~Race() { stop_trigger(); }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) {
    waker_ = Waker::for_task(awaiting);
    // An event that already happened still lets the work run first.
    if (!trigger_.arm(waker_)) waker_->fire();
    return start_awaited(inner_.handle(), awaiting);
  }
  Result<T, E> await_resume() {
    stop_trigger();
    if (!inner_.done()) {
      inner_.reset();
      return Err(E{});
    }
    if constexpr (std::is_void_v<T>) {
      inner_.take_result();
      return {};
    } else {
      return inner_.take_result();
    }
  }

 private:
  void stop_trigger() {
    if (!waker_) return;
    trigger_.disarm(waker_, waker_->disarm());
    waker_.reset();
  }
  Task<T> inner_;
  Tr trigger_;
  std::shared_ptr<Waker> waker_;
};

template <typename A>
auto as_task(A awaitable) -> Task<std::remove_cvref_t<decltype(std::declval<A>().await_resume())>> {
  co_return co_await std::move(awaitable);
}

template <typename X>
auto into_task(X&& x) {
  if constexpr (requires { typename std::remove_cvref_t<X>::promise_type; }) return std::forward<X>(x);
  else return as_task(std::forward<X>(x));
}

}  // namespace detail

// A reference to a runtime, for spawning onto it from anywhere. Cheap to copy.
class Handle {
 public:
  // The runtime of the running task or pool thread; otherwise the shared runtime.
  static Handle current() { return Handle(detail::current_core()); }

  // Runs the task on the task pool. `make` may also be a callable returning a Task (a
  // capturing coroutine lambda): it is kept alive, with its captures, until the task ends.
  template <typename T>
  JoinHandle<T> spawn(Task<T> task) const {
    return spawn_from<T>([t = std::move(task)]() mutable { return std::move(t); });
  }
  template <typename F>
  requires requires(F f) { typename detail::TaskOf<F>::promise_type; }
  JoinHandle<typename detail::TaskOf<F>::value_type> spawn(F make) const {
    return spawn_from<typename detail::TaskOf<F>::value_type>(std::move(make));
  }

  // Runs `fn` on the blocking pool; its value or exception comes back through the handle.
  template <typename F>
  JoinHandle<std::invoke_result_t<F&>> spawn_blocking(F fn) const {
    using T = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::JoinState<T>>();
    detail::submit_blocking(core_, std::make_unique<detail::BlockingCall<T, F>>(std::move(fn), state));
    return JoinHandle<T>(std::move(state));
  }

  // Spawns the task and blocks the calling thread until it ends. Never call it from
  // a worker of the same runtime.
  template <typename X>
  auto block_on(X&& task_or_make) const {
    return spawn(std::forward<X>(task_or_make)).join();
  }

  const std::shared_ptr<detail::Core>& core() const { return core_; }

 private:
  explicit Handle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  friend class Runtime;

  template <typename T, typename F>
  JoinHandle<T> spawn_from(F make) const {
    auto state = std::make_shared<detail::JoinState<T>>();
    detail::RootTask root = detail::run_root<T>(std::move(make), state);
    detail::spawn_root(core_, root.handle, state);
    return JoinHandle<T>(std::move(state));
  }

  std::shared_ptr<detail::Core> core_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use and never shut down.
  static Runtime& shared();

  Handle handle() const { return Handle(core_); }
  template <typename X>
  auto spawn(X&& task_or_make) const {
    return handle().spawn(std::forward<X>(task_or_make));
  }
  template <typename F>
  auto spawn_blocking(F fn) const {
    return handle().spawn_blocking(std::move(fn));
  }
  template <typename X>
  auto block_on(X&& task_or_make) const {
    return handle().block_on(std::forward<X>(task_or_make));
  }

  // Cancels every task, refuses new work, and waits up to `blocking_grace` for running
  // blocking work. Idempotent; the destructor calls it with a 1 s grace.
  void shutdown(std::chrono::milliseconds blocking_grace);

  // Threads the blocking pool holds now (busy or idle).
  size_t blocking_threads() const;

 private:
  std::shared_ptr<detail::Core> core_;
};

template <typename X>
auto spawn(X&& task_or_make) {
  return Handle::current().spawn(std::forward<X>(task_or_make));
}
template <typename F>
auto spawn_blocking(F fn) {
  return Handle::current().spawn_blocking(std::move(fn));
}

inline auto sleep_until(Clock::time_point deadline) {
  return detail::TriggerAwait(detail::TimerTrigger{deadline, nullptr});
}
inline auto sleep_for(Clock::duration d) { return sleep_until(Clock::now() + d); }
// Lets other tasks run before this one continues.
inline auto yield_now() { return detail::TriggerAwait(detail::ImmediateTrigger{}); }

// Races the work (a Task, or any awaitable such as `handle.wait()`) against the
// deadline: its result, or Elapsed after the work was dropped.
template <typename X>
auto timeout_at(Clock::time_point deadline, X&& work) {
  auto task = detail::into_task(std::forward<X>(work));
  using T = typename decltype(task)::value_type;
  return detail::Race<T, detail::TimerTrigger, Elapsed>(std::move(task), detail::TimerTrigger{deadline, nullptr});
}
template <typename X>
auto timeout(Clock::duration d, X&& work) {
  return timeout_at(Clock::now() + d, std::forward<X>(work));
}

}  // namespace dravo::rt

DRAVO_FORMAT_AS_STRING(dravo::rt::Elapsed);
