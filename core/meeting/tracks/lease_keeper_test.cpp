/*
 * Drives the keeper with real threads that block until the test sends them a value, so each test
 * picks the order in which workers end. The lease flag and the orphan count are then read on both
 * sides of that moment. The waiting body is run directly as well as through the function that
 * decides whether to start it.
 */
#include "core/meeting/tracks/lease_keeper.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/base/channel.h"
#include "core/base/thread.h"

namespace dravo::meeting {
namespace {

// A recognition feed stand-in that ends (or fails) when told to.
struct Worker {
  rt::Sender<bool> go;
  rt::JoinHandle<AsrFeedReport> handle;
  rt::JoinHandle<AsrFeedReport> watch;  // a second look at the same thread
};

Worker worker() {
  auto [tx, rx] = rt::channel<bool>(1);
  auto h = spawn_thread("lease-test-worker", [rx = std::move(rx)]() -> AsrFeedReport {
    // False returns an empty report and true throws; a receive that yields nothing also ends the
    // worker normally.
    auto fail = rx.recv_blocking();
    if (fail && *fail) throw std::runtime_error("decoder crashed");
    return {};
  });
  EXPECT_TRUE(h);
  rt::JoinHandle<AsrFeedReport> watch(h->state());
  return {std::move(tx), std::move(*h), std::move(watch)};
}

void end_and_wait(Worker& w, bool fail) {
  ASSERT_TRUE(w.go.send_blocking(fail));
  w.watch.state()->wait_until(std::nullopt);
}

TEST(LeaseKeeper, HoldsTheClaimUntilEveryWorkerEndedInAnyOrder) {
  for (bool second_fails : {false, true}) {
    auto lease = std::make_shared<std::atomic<bool>>(true);
    auto orphans = OrphanGauge::create();
    // Raised by hand, since calling keep_lease directly skips the raise in keep_lease_if_needed.
    orphans->raise();
    Worker first = worker(), second = worker();
    LeaseHandOff hand_off{{}, lease, orphans};
    hand_off.workers.push_back(first.handle);
    hand_off.workers.push_back(second.handle);
    auto keeper = spawn_thread("lease-test-keeper", [h = std::move(hand_off)]() mutable { keep_lease(std::move(h)); });
    ASSERT_TRUE(keeper);

    // The keeper joins in list order, so it is still held by the first worker when the second
    // ends: the lease stays true and the count 1.
    end_and_wait(second, second_fails);
    EXPECT_TRUE(lease->load());
    EXPECT_EQ(orphans->value(), 1u);
    end_and_wait(first, false);
    ASSERT_TRUE(keeper->join());
    EXPECT_FALSE(lease->load()) << second_fails;
    EXPECT_EQ(orphans->value(), 0u);
  }
}

TEST(LeaseKeeper, AnOrphanCountAtZeroStaysZero) {
  auto lease = std::make_shared<std::atomic<bool>>(true);
  auto orphans = OrphanGauge::create();
  Worker w = worker();
  end_and_wait(w, false);
  // Nothing raised the gauge, so the lowering meets 0.
  keep_lease({{w.handle}, lease, orphans});
  EXPECT_FALSE(lease->load());
  EXPECT_EQ(orphans->value(), 0u);
}

TEST(LeaseKeeper, StartsOnlyWithTheLeaseAndADetachedWorker) {
  auto lease = std::make_shared<std::atomic<bool>>(true);
  auto orphans = OrphanGauge::create();
  EXPECT_FALSE(keep_lease_if_needed(true, {{}, lease, orphans}));
  Worker w = worker();
  EXPECT_FALSE(keep_lease_if_needed(false, {{w.handle}, lease, orphans}));
  EXPECT_EQ(orphans->value(), 0u);
  EXPECT_TRUE(lease->load());

  EXPECT_TRUE(keep_lease_if_needed(true, {{w.handle}, lease, orphans}));
  EXPECT_EQ(orphans->value(), 1u);  // the worker still runs, so the keeper waits
  EXPECT_TRUE(lease->load());
  // Lets the keeper's join return; the keeper shares ownership of the lease and gauge, so both
  // outlive this test's locals if needed.
  end_and_wait(w, false);
}

}  // namespace
}  // namespace dravo::meeting
