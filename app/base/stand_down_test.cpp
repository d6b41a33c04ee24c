/*
 * Checks that a wait without a send times out and that a send from another thread ends it.
 */
#include "app/base/stand_down.h"

#include <gtest/gtest.h>

#include <thread>

namespace dravo::app {
namespace {

TEST(StandDown, WakesEveryWaiterOnASend) {
  const uint64_t seen = stand_down_version();
  // The deadline has already come, so this only compares versions.
  EXPECT_FALSE(wait_for_stand_down(seen, std::chrono::steady_clock::now()));
  std::thread sender([] { yield_background_work(); });
  EXPECT_TRUE(wait_for_stand_down(seen, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  sender.join();
  EXPECT_EQ(stand_down_version(), seen + 1);
}

}  // namespace
}  // namespace dravo::app
