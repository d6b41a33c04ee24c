// The start flight: one outcome for every waiter, and the orphan gauge counting a
// start that its waiters gave up on once, until it publishes.
#include "core/llm/local_runtime/flight.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dravo::llm {
namespace {

using std::chrono::milliseconds;

ReadyEndpoint endpoint(uint16_t port) {
  ReadyEndpoint e;
  e.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  e.port = port;
  return e;
}

TEST(StartupFlight, AZeroTimeoutFailsAtOnceAndCountsTheFlightOnce) {
  auto gauge = OrphanGauge::create();
  StartupFlight flight(gauge);
  // With nothing published, wait() finds its deadline already reached and returns without
  // blocking.
  const auto r = flight.wait(WaitBudget::of(milliseconds(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LocalRuntimeError::of(LocalRuntimeFailure::ReadyTimeout,
                                             "the local model server was still starting after 0 ms"));
  EXPECT_EQ(gauge->value(), 1u);
}

TEST(StartupFlight, ThreeTimedOutWaitersCountOnceAndThePublishLowersTheGauge) {
  auto gauge = OrphanGauge::create();
  StartupFlight flight(gauge);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { EXPECT_FALSE(flight.wait(WaitBudget::of(milliseconds(5)))); });
  for (auto& w : waiters) w.join();
  // The joins above make sure all three have given up; the first to do so raised the gauge and the
  // others found the token set.
  EXPECT_EQ(gauge->value(), 1u);
  flight.publish(endpoint(4000));
  EXPECT_EQ(gauge->value(), 0u);
  // A second publish (a guard's failure after a result) changes nothing.
  flight.publish(Err(LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed, "late")));
  // A zero timeout is enough, because a stored outcome is returned before the deadline matters,
  // and such a wait does not raise the gauge.
  const auto r = flight.wait(WaitBudget::of(milliseconds(0)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->port, 4000);
  EXPECT_EQ(gauge->value(), 0u);
}

TEST(StartupFlight, AWaiterBlockedBeforeThePublishReceivesIt) {
  StartupFlight flight(OrphanGauge::create());
  std::optional<StartOutcome> seen;
  // The publish may come before or after this thread blocks, and both orders must deliver it. With
  // an hour to wait, a lost wake-up shows as a hang instead of a quick timeout.
  std::thread waiter([&] { seen = flight.wait(WaitBudget::of(std::chrono::hours(1))); });
  flight.publish(Err(LocalRuntimeError::of(LocalRuntimeFailure::SpawnFailed, "no")));
  // Only after the join may seen be read, as the waiter thread writes it.
  waiter.join();
  ASSERT_TRUE(seen && !*seen);
  EXPECT_EQ(seen->error().detail, "no");
}

TEST(StartupFlight, APublishWithTheGaugeAlreadyAtZeroLeavesItThere) {
  auto gauge = OrphanGauge::create();
  StartupFlight flight(gauge);
  (void)flight.wait(WaitBudget::of(milliseconds(0)));
  // The flight still holds its token, so the publish lowers the gauge a second time, which must
  // not take it below zero.
  gauge->lower();  // another part reset it
  flight.publish(endpoint(1));
  EXPECT_EQ(gauge->value(), 0u);
}

TEST(WaitBudget, DeadlinesSaturateAndTextsKeepTheWholeValue) {
  const auto now = std::chrono::steady_clock::now();
  const WaitBudget huge = WaitBudget::millis_plus(UINT64_MAX, std::chrono::seconds(2));
  EXPECT_EQ(u128_text(huge.whole_ms()), "18446744073709553615");
  const auto far = deadline_after(now, huge);
  // The step is capped at about 200 years or at the room left on the clock, so the test asks only
  // for more than 100.
  EXPECT_GT(far, now + std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(deadline_after(now, WaitBudget::of(milliseconds(1500))), now + milliseconds(1500));
  // A deadline 1 ms in the past gives zero, not minus 1 ms.
  EXPECT_EQ(remaining_until(now, now + milliseconds(1)), std::chrono::nanoseconds::zero());
}

}  // namespace
}  // namespace dravo::llm
