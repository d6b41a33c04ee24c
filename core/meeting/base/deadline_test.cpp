/*
 * Drives the deadline and the joins with a clock that advances only when read, so the number of
 * checks, not real time, decides when a budget runs out.
 */
#include "core/meeting/base/deadline.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/channel.h"
#include "core/base/thread.h"

namespace dravo::meeting {
namespace {

// Each reading moves on by a fixed step.
class SteppingClock : public SessionClock {
 public:
  explicit SteppingClock(uint64_t step) : step_(step) {}
  uint64_t host_ms() const override { return 0; }
  // Atomic and mutable because a const reading has to advance the count; the first reading is one
  // step, not 0.
  uint64_t mono_ms() const override { return (reads_.fetch_add(1) + 1) * step_; }

 private:
  uint64_t step_;
  mutable std::atomic<uint64_t> reads_{0};
};

TEST(Deadline, StepsUnderASecondRunOutAndLongerOnesMoveItOn) {
  struct Case {
    uint64_t step;
    uint64_t budget;
    int checks_until_passed;  // -1: not within 50 checks
  };
  // The constructor takes the first reading: with step 100 the deadline is 100 + 1,000 = 1,100,
  // which the tenth check reads. With step 1,000 each check moves the deadline on by as much as
  // the clock, so it stays 500 ahead.
  const std::vector<Case> cases = {{100, 1'000, 10}, {999, 2'000, 3}, {1'000, 500, -1}, {5'000, 500, -1}};
  for (const Case& c : cases) {
    SteppingClock clock(c.step);
    Deadline d(clock, c.budget);
    int passed_at = -1;
    for (int i = 1; i <= 50 && passed_at < 0; ++i)
      if (d.passed()) passed_at = i;
    EXPECT_EQ(passed_at, c.checks_until_passed) << c.step;
  }
}

TEST(JoinWithin, JoinsPanicsAndDetaches) {
  SteppingClock clock(100);
  auto done = spawn_thread("deadline-test-done", [] { return 7; });
  ASSERT_TRUE(done);
  // Waiting for the end first lets the join find a finished worker at once, before its polling can
  // use up the stepped budget.
  done->state()->wait_until(std::nullopt);
  auto joined = join_within(std::move(*done), clock, 1'000);
  ASSERT_TRUE(joined.joined());
  EXPECT_EQ(std::get<0>(joined.result).value, 7);

  auto failed = spawn_thread("deadline-test-panic", []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(failed);
  failed->state()->wait_until(std::nullopt);
  EXPECT_TRUE(std::holds_alternative<JoinOutcome<int>::Panicked>(join_within(std::move(*failed), clock, 1'000).result));

  auto [tx, rx] = rt::channel<bool>(1);
  auto stuck = spawn_thread("deadline-test-stuck", [rx = std::move(rx)] { return rx.recv_blocking().value_or(false); });
  ASSERT_TRUE(stuck);
  auto out = join_within(std::move(*stuck), clock, 1'000);
  ASSERT_TRUE(out.timed_out());
  // The timed-out handle still owns the running thread, so once the value arrives the worker ends
  // and can be joined normally.
  ASSERT_TRUE(tx.send_blocking(true));
  auto late = std::get<JoinOutcome<bool>::TimedOut>(out.result).handle.join();
  ASSERT_TRUE(late);
  EXPECT_TRUE(*late);
}

}  // namespace
}  // namespace dravo::meeting
