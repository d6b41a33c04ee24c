/*
 * Checks that the gauge stops at zero and that raises and lowers from several threads cancel out.
 */
#include "core/base/orphan_gauge.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dravo {
namespace {

TEST(OrphanGauge, LowersNeverBelowZero) {
  auto gauge = OrphanGauge::create();
  gauge->lower();
  EXPECT_EQ(gauge->value(), 0u);
  gauge->raise();
  gauge->raise();
  gauge->lower();
  gauge->lower();
  gauge->lower();
  EXPECT_EQ(gauge->value(), 0u);
  gauge->raise();  // a lower at zero did not bank a credit
  EXPECT_EQ(gauge->value(), 1u);
}

TEST(OrphanGauge, ConcurrentRaisesAndLowersBalance) {
  auto gauge = OrphanGauge::create();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([gauge] {
      // Each worker lowers only after its own raise, so no lower ever meets a zero count and the
      // final sum is exact.
      for (int i = 0; i < 10'000; ++i) {
        gauge->raise();
        gauge->lower();
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(gauge->value(), 0u);
}

}  // namespace
}  // namespace dravo
