// The coroutine side of the runtime: `Task<T>`, the lazily started coroutine every
// asynchronous function returns, and `Waker`, the one mechanism by which timers,
// channels, join handles and cancellation resume a waiting task or thread.
//
// A Task starts when it is awaited (or spawned, see runtime.h) and resumes its awaiter
// when it finishes; an exception leaving it is rethrown to the awaiter. A task runs on
// one thread at a time: everything that resumes it goes through the task's own queue,
// so a task needs no locks for its own frame. Destroying a suspended Task destroys its
// frame (running destructors of its locals); that is how cancellation and timeouts end
// work at a suspension point.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dravo::rt {

template <typename T = void>
class Task;

namespace detail {

class TaskContext;  // one spawned task: its queue and root frame (runtime.cpp)

// One wait for one event. The waiting side creates it, hands it to whoever will
// deliver the event, and either gets resumed or gives up through `disarm`.
class Waker : public std::enable_shared_from_this<Waker> {
 public:
  // For the task running on this thread; `fire` resumes `h` on the task's queue.
  // Only valid inside a spawned task.
  static std::shared_ptr<Waker> for_task(std::coroutine_handle<> h);
  // For a plain thread that then blocks in `wait_until`.
  static std::shared_ptr<Waker> for_thread();

  // Delivers the event; true for the one call that found the waker armed.
  bool fire();

  enum class Disarmed { WasArmed, WasPending, WasDone };
  // The waiting side gives up. WasPending: fired but not yet resumed, so the event
  // reached nobody (callers that must not lose a notification pass it on).
  Disarmed disarm();

  // Thread wakers: blocks until fired or the deadline; false when it timed out and
  // was disarmed, true when fired (a fire racing the deadline counts as fired).
  bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Runs on the task's queue (runtime.cpp).
  void resume_from_queue();

  Waker() = default;

 private:
  enum State : int { Armed, Fired, Done, Dead };
  std::atomic<int> state_{Armed};
  std::shared_ptr<TaskContext> ctx_;  // null for a thread waker
  std::coroutine_handle<> handle_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// Wakers waiting on one condition, guarded by the owner's mutex.
class WaitList {
 public:
  void push(std::shared_ptr<Waker> w) { waiters_.push_back(std::move(w)); }
  void remove(const Waker* w);
  // Fires the oldest waker still armed; false when none was.
  bool notify_one();
  void notify_all();
  bool empty() const { return waiters_.empty(); }

 private:
  std::deque<std::shared_ptr<Waker>> waiters_;
};

// A trigger is something a task can wait for. `arm` registers the waker (returning
// false when the event has already happened, in which case nothing is registered);
// `disarm` undoes the registration after the waiter gave up or was resumed.
template <typename Tr>
concept Trigger = requires(Tr t, const std::shared_ptr<Waker>& w, Waker::Disarmed d) {
  { t.arm(w) } -> std::same_as<bool>;
  t.disarm(w, d);
};

// Suspends the current task until the trigger fires.
template <Trigger Tr>
class TriggerAwait {
 public:
  explicit TriggerAwait(Tr trigger) : trigger_(std::move(trigger)) {}
  TriggerAwait(TriggerAwait&& o) noexcept : trigger_(std::move(o.trigger_)), waker_(std::move(o.waker_)) {}
  TriggerAwait& operator=(TriggerAwait&&) = delete;
  ~TriggerAwait() {
    if (waker_) trigger_.disarm(waker_, waker_->disarm());
  }
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    waker_ = Waker::for_task(h);
    if (trigger_.arm(waker_)) return true;
    waker_.reset();
    return false;
  }
  void await_resume() const noexcept {}

 private:
  Tr trigger_;
  std::shared_ptr<Waker> waker_;
};

// A condition guarded by a mutex with its wait list: `ready()` is checked under the
// lock before registering, so no notification can slip between check and wait.
template <typename State, typename Ready>
struct ListTrigger {
  std::shared_ptr<State> state;
  std::mutex& mu;
  WaitList& list;
  Ready ready;

  bool arm(const std::shared_ptr<Waker>& w) {
    std::lock_guard lock(mu);
    if (ready()) return false;
    list.push(w);
    return true;
  }
  void disarm(const std::shared_ptr<Waker>& w, Waker::Disarmed d) {
    std::lock_guard lock(mu);
    list.remove(w.get());
    // Woken but gone before running: hand the wake-up to the next waiter.
    if (d == Waker::Disarmed::WasPending) list.notify_one();
  }
};

template <typename State, typename Ready>
ListTrigger<State, Ready> list_trigger(std::shared_ptr<State> state, std::mutex& mu, WaitList& list, Ready ready) {
  return {std::move(state), mu, list, std::move(ready)};
}

// Blocks the calling thread until `ready()` (checked under `mu`) holds or the deadline
// passes; answers the last `ready()`.
template <typename Ready>
bool block_until(std::mutex& mu, WaitList& list, Ready ready,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    auto w = Waker::for_thread();
    {
      std::lock_guard lock(mu);
      if (ready()) return true;
      list.push(w);
    }
    if (!w->wait_until(deadline)) {
      std::lock_guard lock(mu);
      list.remove(w.get());
      return ready();
    }
  }
}

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  // Set while `start_awaited` runs the task from its awaiter's await_suspend.
  bool starting = false;

  std::suspend_always initial_suspend() const noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) const noexcept {
      // Ended inside `start_awaited`: returning there lets the awaiter go on in its own
      // frame.
      if (h.promise().starting) return std::noop_coroutine();
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
  void rethrow_if_failed() const {
    if (exception) std::rethrow_exception(exception);
  }
};

// Runs an awaited task from its awaiter's await_suspend; the value for await_suspend to
// return: false when the task already ended, so the awaiter goes on without suspending,
// true when it suspended, and then its end resumes `awaiting`.
//
// A task that ends at once (a line already buffered, a channel value waiting) must not
// resume its awaiter from inside its own frame: the compiler makes that transfer a tail
// call only when it optimises sibling calls (-O2), so below that every such await of a
// loop nests one frame deeper in the last, and a long enough burst overflows the stack.
// Nothing else resumes the task meanwhile: its frames run only from its task's queue,
// one job at a time, and this is one.
template <typename P>
bool start_awaited(std::coroutine_handle<P> task, std::coroutine_handle<> awaiting) noexcept {
  PromiseBase& p = task.promise();
  p.continuation = awaiting;
  p.starting = true;
  task.resume();
  p.starting = false;
  return !task.done();
}

template <typename T>
struct TaskPromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    rethrow_if_failed();
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const { rethrow_if_failed(); }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(h_); }
  bool done() const { return h_ && h_.done(); }

  auto operator co_await() && noexcept { return Awaiter{h_}; }
  auto operator co_await() & noexcept { return Awaiter{h_}; }

  // For the runtime's racing and spawning: the frame, and its result once done.
  std::coroutine_handle<promise_type> handle() const { return h_; }
  T take_result() { return h_.promise().take(); }
  void reset() {
    if (h_) std::exchange(h_, {}).destroy();
  }

 private:
  struct Awaiter {
    std::coroutine_handle<promise_type> h;
    bool await_ready() const noexcept { return h.done(); }
    bool await_suspend(std::coroutine_handle<> awaiting) const noexcept { return detail::start_awaited(h, awaiting); }
    T await_resume() const { return h.promise().take(); }
  };
  std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace dravo::rt
