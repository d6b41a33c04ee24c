/*
 * Runs coroutine tasks on a pool of threads that share one asio context, and passes blocking jobs
 * to a separate pool. Each task has its own job queue: starting, resuming and cancelling are
 * queued there, and a single posted drain works through them, so a task's frames never run on two
 * threads. Wakers connect events such as timers to that queue and let each wait resume at most
 * once. Shutdown refuses new tasks, cancels the live ones, waits until their frames are destroyed
 * and only then stops the threads.
 */
#include "core/base/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/cpus.h"
#include "core/base/runtime_asio.h"
#include "core/base/runtime_blocking.h"
#include "core/base/thread.h"

namespace dravo::rt {

std::string JoinError::to_string() const {
  return kind == Kind::Cancelled ? std::string("cancelled") : "panicked: " + message;
}

// A null pointer, a null C string and an unknown type all give the same fallback text, so the
// result can be shown as it is.
std::string describe_exception(const std::exception_ptr& e) {
  if (!e) return "non-string panic payload";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

namespace detail {

class TaskContext;

namespace {
// The task whose queue this thread is draining; `Waker::for_task` binds new wakers to it.
thread_local TaskContext* tl_task = nullptr;
thread_local std::weak_ptr<Core> tl_core;
}  // namespace

// One spawned task. Every resumption of the task's frames runs from this queue, one
// at a time, so the task is never resumed on two threads at once.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
 public:
  enum class Kind { Start, Resume, Cancel };
  struct Job {
    Kind kind;
    // Set for `Resume` only; null for `Start` and `Cancel`.
    std::shared_ptr<Waker> waker;
  };

  TaskContext(std::weak_ptr<Core> core, std::coroutine_handle<> root, std::shared_ptr<JoinStateBase> state)
      : core_(std::move(core)), root_(root), state_(std::move(state)) {}

  void schedule(Job job);
  void drain();
  std::shared_ptr<Core> core() const { return core_.lock(); }

 private:
  void finish();

  // Weak because the core's `live_` map owns the task, and a strong pointer back would form a
  // cycle.
  std::weak_ptr<Core> core_;
  std::coroutine_handle<> root_;  // touched only from the queue
  std::shared_ptr<JoinStateBase> state_;
  std::mutex mu_;
  std::deque<Job> jobs_;
  // True from the moment a drain is posted until it finds nothing left to do. It keeps a second
  // drain from being posted alongside the first.
  bool queued_ = false;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  // `io_` is sized through `worker_count()`, which reads `options_`, so `options_` must stay
  // declared first. The work guard keeps `run()` from returning while there is nothing to do.
  explicit Core(RuntimeOptions options)
      : options_(std::move(options)), io_(static_cast<int>(worker_count())), guard_(asio::make_work_guard(io_)) {}

  void start() {
    std::weak_ptr<Core> self = weak_from_this();
    blocking_ = std::make_shared<BlockingPool>(options_.max_blocking_threads, options_.blocking_keep_alive,
                                               [self, name = options_.name + "-blocking"] {
                                                 set_current_thread_name(name);
                                                 tl_core = self;
                                               });
    for (unsigned i = 0; i < worker_count(); ++i)
      workers_.emplace_back([this, self] {
        set_current_thread_name(options_.name + "-worker");
        tl_core = self;
        io_.run();
      });
  }

  unsigned worker_count() const {
    // With 0 configured, a one-CPU machine gets 2 workers; an explicit 1 is honoured.
    if (options_.worker_threads > 0) return options_.worker_threads;
    return std::max(2u, usable_cpus());
  }

  void post(std::shared_ptr<TaskContext> ctx) {
    asio::post(io_, [ctx = std::move(ctx)] { ctx->drain(); });
  }

  void spawn(std::coroutine_handle<> root, const std::shared_ptr<JoinStateBase>& state) {
    std::shared_ptr<TaskContext> ctx;
    {
      // Checking `shut_` and adding to `live_` under one lock means `shutdown` either sees this
      // task or the task is refused here.
      std::lock_guard lock(mu_);
      if (!shut_) {
        ctx = std::make_shared<TaskContext>(weak_from_this(), root, state);
        live_.emplace(ctx.get(), ctx);
      }
    }
    if (!ctx) {
      // A refused task never runs: its frame is destroyed and its joiner is told it was cancelled.
      root.destroy();
      state->complete_cancelled();
      return;
    }
    // The action holds the context weakly, because the context already owns the join state. It is
    // set before `Start` is queued, so an abort requested earlier queues its `Cancel` first and
    // the body never runs.
    state->set_abort_action([weak = std::weak_ptr<TaskContext>(ctx)] {
      if (auto c = weak.lock()) c->schedule({TaskContext::Kind::Cancel, nullptr});
    });
    ctx->schedule({TaskContext::Kind::Start, nullptr});
  }

  void task_finished(TaskContext* ctx) {
    std::lock_guard lock(mu_);
    live_.erase(ctx);
    if (live_.empty()) idle_cv_.notify_all();
  }

  void submit_blocking(std::unique_ptr<BlockingJob> job) { blocking_->submit(std::move(job)); }

  std::shared_ptr<Timer> start_timer(Clock::time_point deadline, std::shared_ptr<Waker> w);

  // Only the first call does the work; a later one returns at once, even if the first is still
  // waiting.
  void shutdown(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<TaskContext>> live;
    {
      std::lock_guard lock(mu_);
      if (shut_) return;
      shut_ = true;
      for (auto& [ptr, ctx] : live_) live.push_back(ctx);
    }
    for (auto& ctx : live) ctx->schedule({TaskContext::Kind::Cancel, nullptr});
    live.clear();
    {
      // Each task is destroyed at its current suspension point by the workers.
      std::unique_lock lock(mu_);
      // The workers must still be running here, since they carry out the queued cancels. Stopping
      // `io_` first would leave this wait without an end.
      idle_cv_.wait(lock, [&] { return live_.empty(); });
    }
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) {
      // A thread cannot join itself.
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
    blocking_->shutdown(grace);
  }

  size_t blocking_threads() const { return blocking_->threads(); }
  asio::io_context& io() { return io_; }

 private:
  const RuntimeOptions options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
  std::shared_ptr<BlockingPool> blocking_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::unordered_map<TaskContext*, std::shared_ptr<TaskContext>> live_;
  bool shut_ = false;
};

void TaskContext::schedule(Job job) {
  bool post_now = false;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // Only the job that flips `queued_` posts a drain. Three jobs queued before the drain runs
    // cause one post, and the drain takes all three.
    post_now = !std::exchange(queued_, true);
  }
  if (!post_now) return;
  if (auto c = core()) c->post(shared_from_this());
}

void TaskContext::drain() {
  // Only the jobs queued so far: work the task queues for itself (a yield) goes behind
  // other tasks waiting for this worker.
  std::deque<Job> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(jobs_);
  }
  TaskContext* const outer = std::exchange(tl_task, this);
  for (Job& job : batch) {
    // Once the task has finished, the remaining jobs of the batch are dropped, as their coroutine
    // handles no longer exist.
    if (!root_) break;
    switch (job.kind) {
      case Kind::Start: root_.resume(); break;
      case Kind::Resume: job.waker->resume_from_queue(); break;
      case Kind::Cancel: break;
    }
    if (job.kind == Kind::Cancel || root_.done()) finish();
  }
  batch.clear();  // last references to wakers go while this task is current
  tl_task = outer;
  bool more = false;
  {
    std::lock_guard lock(mu_);
    // Jobs that arrived during the batch found `queued_` true and posted nothing, so this drain
    // must post again for them or they would never run.
    more = !jobs_.empty() && root_;
    if (!root_) jobs_.clear();
    queued_ = more;
  }
  if (more) {
    if (auto c = core()) c->post(shared_from_this());
  }
}

// Clears `root_` before destroying the frame, which is how `drain` recognises an ended task. The
// posted handler still holds a reference to this context, so it outlives its removal from `live_`.
void TaskContext::finish() {
  // Destroying the root frame runs the destructors of every suspended frame below it.
  std::exchange(root_, {}).destroy();
  state_->complete_cancelled();  // no effect when the task completed
  if (auto c = core()) c->task_finished(this);
}

// Waker ------------------------------------------------------------------------------

std::shared_ptr<Waker> Waker::for_task(std::coroutine_handle<> h) {
  // Without a current task there is no queue through which the coroutine could be resumed.
  if (tl_task == nullptr) {
    std::fputs("dravo runtime: an awaitable was awaited outside a spawned task\n", stderr);
    std::abort();
  }
  auto w = std::make_shared<Waker>();
  w->ctx_ = tl_task->shared_from_this();
  w->handle_ = h;
  return w;
}

// Has no task context, so `fire` signals the condition variable for a thread blocked in
// `wait_until`.
std::shared_ptr<Waker> Waker::for_thread() { return std::make_shared<Waker>(); }

// Moves Armed to Fired, and only one caller can win. False means the waker had already fired or
// been disarmed, so the wake-up was not delivered through it.
bool Waker::fire() {
  int expected = Armed;
  if (!state_.compare_exchange_strong(expected, Fired, std::memory_order_acq_rel)) return false;
  if (ctx_) {
    ctx_->schedule({TaskContext::Kind::Resume, shared_from_this()});
  } else {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  return true;
}

// Afterwards the waker cannot resume anything. `WasPending` means it had fired but its queued
// resume had not run; that job then does nothing.
Waker::Disarmed Waker::disarm() {
  switch (state_.exchange(Dead, std::memory_order_acq_rel)) {
    case Armed: return Disarmed::WasArmed;
    case Fired: return Disarmed::WasPending;
    default: return Disarmed::WasDone;
  }
}

void Waker::resume_from_queue() {
  int expected = Fired;
  // A disarmed waker is Dead rather than Fired, so a stale job never touches a handle whose frame
  // may be gone.
  if (state_.compare_exchange_strong(expected, Done, std::memory_order_acq_rel)) handle_.resume();
}

bool Waker::wait_until(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  if (!deadline) {
    cv_.wait(lock, [&] { return woken_; });
    return true;
  }
  if (cv_.wait_until(lock, *deadline, [&] { return woken_; })) return true;
  // Settles the race between timeout and `fire`. If Armed can still be changed to Dead, the
  // timeout wins and later fires fail; otherwise the wake-up counts and the result is true.
  int expected = Armed;
  if (state_.compare_exchange_strong(expected, Dead, std::memory_order_acq_rel)) return false;
  cv_.wait(lock, [&] { return woken_; });  // fired meanwhile: its notify is on its way
  return true;
}

// Does nothing when the waker is absent, for example because a notify has already taken it out.
void WaitList::remove(const Waker* w) {
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& p) { return p.get() == w; });
  if (it != waiters_.end()) waiters_.erase(it);
}

// Skips wakers that can no longer fire, so a notification is not spent on them. With one dead and
// two armed waiters, it removes the first two and returns true, leaving one.
bool WaitList::notify_one() {
  while (!waiters_.empty()) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    if (w->fire()) return true;
  }
  return false;
}

void WaitList::notify_all() {
  auto all = std::move(waiters_);
  // A moved-from container has unspecified contents, so it is emptied explicitly.
  waiters_.clear();
  for (auto& w : all) w->fire();
}

// Join state -------------------------------------------------------------------------

bool JoinStateBase::finished() const {
  std::lock_guard lock(mu_);
  return finished_;
}

void JoinStateBase::request_abort() {
  // The flag is set before the action is read, while `set_abort_action` stores the action before
  // reading the flag. Whichever side comes second sees the other, so no abort is lost. Both may
  // run the action, which is harmless because a second `Cancel` finds the task ended.
  abort_requested_.store(true, std::memory_order_release);
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    action = abort_action_;
  }
  // Called on a copy, outside the lock, so the action may use this state itself.
  if (action) action();
}

void JoinStateBase::set_abort_action(std::function<void()> action) {
  {
    std::lock_guard lock(mu_);
    abort_action_ = action;
  }
  if (abort_requested()) action();
}

bool JoinStateBase::wait_until(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  if (!deadline) {
    cv_.wait(lock, [&] { return finished_; });
    return true;
  }
  // False means the deadline passed with the task still unfinished.
  return cv_.wait_until(lock, *deadline, [&] { return finished_; });
}

// Timers -----------------------------------------------------------------------------

namespace {

class AsioTimer final : public Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(asio::io_context& io, Clock::time_point deadline) : timer_(io, deadline) {}
  void start(std::shared_ptr<Waker> w) {
    // The handler holds the timer, keeping it alive until the wait completes. A cancelled wait
    // completes with an error and does not fire the waker.
    timer_.async_wait([self = shared_from_this(), w = std::move(w)](const std::error_code& ec) {
      if (!ec) w->fire();
    });
  }
  // Called by the waiting task only, after `start`: never concurrent with another call
  // on this timer object (the completion handler does not touch it).
  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace

std::shared_ptr<Timer> Core::start_timer(Clock::time_point deadline, std::shared_ptr<Waker> w) {
  {
    std::lock_guard lock(mu_);
    // After shutdown begins no timer is made, so callers must handle a null result.
    if (shut_) return nullptr;
  }
  auto t = std::make_shared<AsioTimer>(io_, deadline);
  t->start(std::move(w));
  return t;
}

std::shared_ptr<Timer> start_timer(const std::shared_ptr<Core>& core, Clock::time_point deadline,
                                   std::shared_ptr<Waker> w) {
  return core ? core->start_timer(deadline, std::move(w)) : nullptr;
}

// Entry points -----------------------------------------------------------------------

asio::io_context& io_context_of(Core& core) { return core.io(); }

// Prefers the running task's core, then the core this thread belongs to. On any other thread it
// falls back to the shared runtime, creating it on first use.
std::shared_ptr<Core> current_core() {
  if (tl_task != nullptr) {
    if (auto c = tl_task->core()) return c;
  }
  if (auto c = tl_core.lock()) return c;
  return Runtime::shared().handle().core();
}

void spawn_root(const std::shared_ptr<Core>& core, std::coroutine_handle<> root,
                const std::shared_ptr<JoinStateBase>& state) {
  core->spawn(root, state);
}

void submit_blocking(const std::shared_ptr<Core>& core, std::unique_ptr<BlockingJob> job) {
  core->submit_blocking(std::move(job));
}

}  // namespace detail

// `start` is a separate step because `weak_from_this()` is still empty inside the core's
// constructor.
Runtime::Runtime(RuntimeOptions options) : core_(std::make_shared<detail::Core>(std::move(options))) { core_->start(); }

// Has no further effect after an explicit `shutdown`; otherwise blocking work gets a grace period
// of 1000 ms.
Runtime::~Runtime() { shutdown(std::chrono::milliseconds(1000)); }

Runtime& Runtime::shared() {
  // Never destroyed: tasks and blocking work may run until the process exits.
  static Runtime* const shared = new Runtime(RuntimeOptions{});
  return *shared;
}

void Runtime::shutdown(std::chrono::milliseconds blocking_grace) { core_->shutdown(blocking_grace); }

size_t Runtime::blocking_threads() const { return core_->blocking_threads(); }

}  // namespace dravo::rt
