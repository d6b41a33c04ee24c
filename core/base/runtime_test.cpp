/*
 * Exercises tasks, join handles, timers, timeouts, abort and the blocking thread pool, then what
 * shutdown leaves behind. Outcomes come back through block_on or a handle as a result holding the
 * value or a JoinError, which is either panicked, with a message, or cancelled. Whether a dropped
 * frame was really destroyed shows in a flag set by a local's destructor. Latches hold blocking
 * jobs in place where order matters, and whatever a job or task borrows must live until it ends.
 */
#include "core/base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/thread.h"

namespace dravo::rt {
namespace {

using namespace std::chrono_literals;

// Records its destruction: shows that a dropped task's frame really went away.
struct DropFlag {
  // Not owned: the flag must outlive the frame, which may go as late as the runtime's destructor.
  // It is atomic because a worker may set it while the test thread reads.
  std::atomic<bool>* dropped;
  ~DropFlag() { dropped->store(true); }
};

class RuntimeTest : public testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{.name = "test-rt", .worker_threads = 2}};
};

// The arguments are taken by value and so live in the frame, which matters because a Task starts
// only once awaited or spawned.
Task<int> add_later(int a, int b) {
  co_await sleep_for(1ms);
  co_return a + b;
}

Task<int> nested() {
  int x = co_await add_later(1, 2);
  int y = co_await add_later(x, 10);
  co_return y;
}

Task<int> fails() {
  // Puts a suspension before the throw, so the exception reaches the awaiter through its resumed
  // continuation and not straight after start_awaited.
  co_await yield_now();
  throw std::runtime_error("model file is corrupt");
}

Task<void> hang(std::atomic<bool>* dropped) {
  DropFlag flag{dropped};
  // An hour outlasts the tests, so the flag is set by dropping the frame, not by the task
  // finishing.
  co_await sleep_for(1h);
}

TEST_F(RuntimeTest, TasksReturnValuesAndExceptionsBecomePanics) {
  EXPECT_EQ(*rt_.block_on(nested()), 13);

  auto failed = rt_.block_on(fails());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (JoinError{JoinError::Kind::Panicked, "model file is corrupt"}));
  EXPECT_EQ(failed.error().to_string(), "panicked: model file is corrupt");

  // An exception inside an awaited task reaches the awaiting task, which may handle it.
  auto caught = rt_.block_on([]() -> Task<std::string> {
    try {
      co_await fails();
    } catch (const std::exception& e) {
      co_return std::string("handled: ") + e.what();
    }
    co_return std::string("not reached");
  });
  EXPECT_EQ(*caught, "handled: model file is corrupt");
}

TEST_F(RuntimeTest, ASpawnedLambdaKeepsItsCapturesForTheTasksLifetime) {
  std::string text = "captured";
  // The lambda itself is passed, not the task from calling it: a coroutine reaches its captures
  // through the closure object, so the runtime must keep that object. The two suspensions make
  // `text` be read after a resume.
  auto handle = rt_.spawn([text]() -> Task<std::string> {
    co_await sleep_for(1ms);
    co_await yield_now();
    co_return text + " text";
  });
  text = "changed";
  EXPECT_EQ(*handle.join(), "captured text");
}

TEST_F(RuntimeTest, TimersWakeInDeadlineOrder) {
  std::mutex mu;
  std::vector<int> order;
  // Called directly, so both frames reach `mu` and `order` through this local closure, which must
  // live until both joins return.
  auto sleeper = [&](int id, std::chrono::milliseconds d) -> Task<void> {
    co_await sleep_for(d);
    std::lock_guard lock(mu);
    order.push_back(id);
  };
  // The later deadline is spawned first, so {1, 2} cannot come from spawn order.
  auto slow = rt_.spawn(sleeper(2, 30ms));
  auto fast = rt_.spawn(sleeper(1, 1ms));
  ASSERT_TRUE(slow.join());
  ASSERT_TRUE(fast.join());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(RuntimeTest, TimeoutAnswersTheWorkOrElapsedAfterDroppingIt) {
  auto outcome = rt_.block_on([]() -> Task<int> {
    auto in_time = co_await timeout(10s, add_later(2, 3));
    // Zero time: work that is ready at once still wins.
    auto ready = co_await timeout(0ms, []() -> Task<int> { co_return 7; }());
    co_return (in_time ? *in_time : -1) * 10 + (ready ? *ready : -1);
  });
  // 2 + 3 arrives in time, and 5 * 10 + 7 is 57. A timeout would put -1 in its place: losing the
  // second race gives 49.
  EXPECT_EQ(*outcome, 57);

  std::atomic<bool> dropped{false};
  auto late = rt_.block_on([&]() -> Task<std::string> {
    auto r = co_await timeout(2ms, hang(&dropped));
    co_return r ? std::string("finished") : r.error().to_string();
  });
  EXPECT_EQ(*late, "deadline has elapsed");
  // Already set when block_on returns: timeout destroys the losing work before it answers.
  EXPECT_TRUE(dropped.load());

  // The work's own exception is not a timeout: it leaves through the race.
  auto thrown = rt_.block_on([]() -> Task<void> { (void)co_await timeout(10s, fails()); });
  EXPECT_EQ(thrown.error().message, "model file is corrupt");
}

TEST_F(RuntimeTest, AbortEndsATaskAtItsSuspensionPoint) {
  std::atomic<bool> dropped{false};
  auto handle = rt_.spawn(hang(&dropped));
  handle.abort();
  auto r = handle.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(r.error().to_string(), "cancelled");
  EXPECT_TRUE(dropped.load());
}

TEST_F(RuntimeTest, JoinHandlesCanBeAwaitedAndRacedThenKeptForLater) {
  // The stage-watchdog pattern: a blocking job overruns its budget, the waiter moves
  // on, and the handle still delivers the job's result afterwards.
  std::latch release(1);
  // The job cannot end before `release` is counted down, so the 2 ms race is surely lost and the
  // is_finished check does not depend on timing.
  auto job = rt_.spawn_blocking([&] {
    release.wait();
    return 42;
  });
  auto raced = rt_.block_on([&]() -> Task<bool> {
    auto r = co_await timeout(2ms, job.wait());
    co_return !r;
  });
  EXPECT_TRUE(*raced);
  EXPECT_FALSE(job.is_finished());
  release.count_down();
  // Dropping the first wait gave up the wait, not the job; the result stays with the handle, so a
  // second wait gets 42.
  auto later = rt_.block_on([&]() -> Task<int> { co_return *co_await job.wait(); });
  EXPECT_EQ(*later, 42);
}

TEST_F(RuntimeTest, BlockingJobsReportValuesAndPanics) {
  EXPECT_EQ(*rt_.spawn_blocking([] { return std::string("stored"); }).join(), "stored");
  auto thrown = rt_.spawn_blocking([]() -> int { throw std::string("disk full"); }).join();
  EXPECT_EQ(thrown.error(), (JoinError{JoinError::Kind::Panicked, "disk full"}));
  // A thrown std::string supplies the message itself; an int has no text, so a fixed one stands
  // in.
  auto odd = rt_.spawn_blocking([] { throw 5; }).join();
  EXPECT_EQ(odd.error().message, "non-string panic payload");
  // join_for gives nullopt when the time runs out, so this checks that the job ended within ten
  // seconds.
  EXPECT_FALSE(rt_.spawn_blocking([] {}).join_for(10s) == std::nullopt);
}

TEST(BlockingPool, GrowsOnDemandUpToItsBound) {
  // Eight jobs that each wait for all eight can only finish if eight threads exist.
  {
    Runtime rt(RuntimeOptions{.name = "grow", .worker_threads = 1, .max_blocking_threads = 16});
    std::latch all(8);
    std::vector<JoinHandle<void>> jobs;
    for (int i = 0; i < 8; ++i) jobs.push_back(rt.spawn_blocking([&] { all.arrive_and_wait(); }));
    for (auto& j : jobs) EXPECT_TRUE(j.join());
    EXPECT_GE(rt.blocking_threads(), 8u);
  }
  // With a bound of two, a third job waits until one of the two running ones ends.
  Runtime rt(RuntimeOptions{.name = "bound", .worker_threads = 1, .max_blocking_threads = 2});
  std::latch both_running(2), release(1);
  std::atomic<bool> third_started{false};
  auto a = rt.spawn_blocking([&] {
    both_running.count_down();
    release.wait();
  });
  auto b = rt.spawn_blocking([&] {
    both_running.count_down();
    release.wait();
  });
  auto c = rt.spawn_blocking([&] { third_started = true; });
  both_running.wait();
  // Gives a third job started too early time to show itself; a pool that keeps its bound passes
  // however long this takes.
  std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(third_started.load());
  EXPECT_EQ(rt.blocking_threads(), 2u);
  release.count_down();
  // The latches are declared after `rt` and so destroyed before it; joining here makes sure no job
  // still uses them.
  for (auto* j : {&a, &b, &c}) EXPECT_TRUE(j->join());
  EXPECT_TRUE(third_started.load());
}

TEST(BlockingPool, IdleThreadsLeaveAfterTheKeepAlive) {
  Runtime rt(RuntimeOptions{.name = "idle", .worker_threads = 1, .blocking_keep_alive = 1ms});
  ASSERT_TRUE(rt.spawn_blocking([] {}).join());
  // Polls for about two seconds at least before giving up, as the moment a thread leaves is not
  // fixed, and stops as soon as the count is zero.
  for (int i = 0; i < 2000 && rt.blocking_threads() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rt.blocking_threads(), 0u);
  EXPECT_TRUE(rt.spawn_blocking([] {}).join());  // and a new one comes when needed
}

TEST(RuntimeShutdown, CancelsTasksAndQueuedBlockingJobs) {
  std::atomic<bool> dropped{false};
  std::latch started(1), release(1);
  // Declared outside the block so that the handles outlive the runtime and can still be joined.
  JoinHandle<void> task, running, queued;
  {
    Runtime rt(RuntimeOptions{.name = "down", .worker_threads = 1, .max_blocking_threads = 1});
    task = rt.spawn(hang(&dropped));
    running = rt.spawn_blocking([&] {
      started.count_down();
      release.wait();
    });
    // The first job must hold the single blocking thread before the next is queued; otherwise it
    // could itself be cancelled as not yet started.
    started.wait();
    queued = rt.spawn_blocking([] {});
    release.count_down();
  }
  EXPECT_TRUE(dropped.load());
  EXPECT_TRUE(task.join().error().is_cancelled());
  EXPECT_TRUE(running.join());  // started work is never interrupted
  auto q = queued.join();
  EXPECT_TRUE(q || q.error().is_cancelled());  // it may have been picked up first
}

TEST(RuntimeShutdown, WorkSpawnedAfterShutdownIsCancelled) {
  Runtime rt(RuntimeOptions{.name = "late", .worker_threads = 1});
  rt.shutdown(10ms);
  // The join has to answer with a cancelled error instead of waiting on a runtime that has
  // stopped.
  EXPECT_TRUE(rt.spawn(add_later(1, 1)).join().error().is_cancelled());
  EXPECT_TRUE(rt.spawn_blocking([] { return 1; }).join().error().is_cancelled());
}

TEST(RuntimeThreads, WorkStaysOnItsRuntimeAndThreadsAreNamed) {
  Runtime rt(RuntimeOptions{.name = "dravo-relay", .worker_threads = 1});
  auto names = rt.block_on([]() -> Task<std::string> {
    // spawn and spawn_blocking without a handle go to the runtime of the running task.
    auto inner = co_await spawn([]() -> Task<std::string> { co_return current_thread_name(); }).wait();
    auto blocking = co_await spawn_blocking([] { return current_thread_name(); }).wait();
    // The outer name is read after both waits, which shows that the task resumed on its worker
    // although a blocking thread ran the last job.
    co_return current_thread_name() + " " + *inner + " " + *blocking;
  });
  // These names exceed the 15 characters Linux keeps for a thread, so current_thread_name has to
  // return the full name.
  EXPECT_EQ(*names, "dravo-relay-worker dravo-relay-worker dravo-relay-blocking");
}

TEST(RuntimeThreads, YieldLetsOtherTasksRunOnTheSameWorker) {
  Runtime rt(RuntimeOptions{.name = "yield", .worker_threads = 1});
  std::string trace;  // one worker: no two tasks run at once
  auto step = [&](char id) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      trace.push_back(id);
      co_await yield_now();
    }
  };
  auto both = rt.block_on([&]() -> Task<void> {
    trace.clear();
    // Spawning only queues b. The outer task keeps the worker until its first yield, so c is
    // written first and the two alternate from there.
    auto b = spawn(step('b'));
    co_await step('c');
    (void)co_await b.wait();
  });
  ASSERT_TRUE(both);
  EXPECT_EQ(trace, "cbcbcb");
}

}  // namespace
}  // namespace dravo::rt
