/*
 * Checks that cancelling wakes tasks and plain threads, drops unfinished work and passes from
 * parent to child only. The waits under test last an hour, so the tests end promptly only if the
 * cancellation really cuts them short.
 */
#include "core/base/cancel.h"

#include <gtest/gtest.h>

#include <thread>

namespace dravo::rt {
namespace {

using namespace std::chrono_literals;

TEST(Cancel, TasksAndThreadsSeeTheCancellation) {
  Runtime rt(RuntimeOptions{.name = "cancel", .worker_threads = 2});
  CancelSource source;
  CancelToken token = source.token();
  auto waiter = rt.spawn([token]() -> Task<bool> {
    co_await token.cancelled();
    co_return token.is_cancelled();
  });
  std::thread sleeper([token] { EXPECT_TRUE(token.wait_for(1h)); });
  // Nothing has cancelled yet, so this wait runs out and returns false.
  EXPECT_FALSE(token.wait_for(1ms));
  source.cancel();
  source.cancel();  // idempotent
  sleeper.join();
  EXPECT_TRUE(*waiter.join());
  EXPECT_TRUE(token.wait_for(0ms));
  EXPECT_FALSE(CancelToken().is_cancelled());
}

TEST(Cancel, UntilCancelledDropsTheWorkAtItsSuspensionPoint) {
  Runtime rt(RuntimeOptions{.name = "cancel", .worker_threads = 2});
  CancelSource source;
  std::atomic<bool> dropped{false};
  // Its destructor is the witness: the store happens when the suspended coroutine's locals are
  // destroyed, long before the sleep could end.
  struct Flag {
    std::atomic<bool>* f;
    ~Flag() { f->store(true); }
  };
  auto work = [&]() -> Task<int> {
    Flag flag{&dropped};
    co_await sleep_for(1h);
    co_return 1;
  };
  auto outcome = rt.spawn([&, token = source.token()]() -> Task<std::string> {
    auto quick = co_await until_cancelled(token, []() -> Task<int> { co_return 4; }());
    auto slow = co_await until_cancelled(token, work());
    co_return std::to_string(*quick) + " " + (slow ? std::string("finished") : slow.error().to_string());
  });
  // Gives the task time to finish the quick work and reach the long sleep before the cancel.
  std::this_thread::sleep_for(2ms);
  source.cancel();
  EXPECT_EQ(*outcome.join(), "4 cancelled");
  EXPECT_TRUE(dropped.load());
}

TEST(Cancel, AChildFollowsItsParentButNotTheOtherWayRound) {
  CancelSource parent;
  CancelSource child = CancelSource::child_of(parent.token());
  CancelSource sibling = CancelSource::child_of(parent.token());
  // Cancelling one child must reach neither the parent nor the other child.
  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(child.token().is_cancelled());
  EXPECT_TRUE(CancelSource::child_of(parent.token()).is_cancelled());  // born cancelled
}

}  // namespace
}  // namespace dravo::rt
