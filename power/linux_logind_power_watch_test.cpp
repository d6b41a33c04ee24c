/*
 * Covers what can be tested without a bus: how the logind watch fails when it cannot connect, and
 * how the fake delivers events. The fake calls its handler directly from announce(), so results
 * can be checked at once.
 */
#include "power/linux_logind_power_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "power/fake_power_watch.h"

namespace dravo::power {
namespace {

TEST(LogindWatch, WithoutASystemBusSleepIsNotSupported) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/dravo-no-bus", 1);
  LinuxLogindPowerWatch watch;
  auto watched = watch.watch([](bool) {});
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().kind(), PowerError::Kind::NotSupported);
  // rfind with position 0 matches only at the start, so this is a prefix check; the rest is GLib's
  // own text.
  EXPECT_EQ(watched.error().to_string().rfind("no system bus: ", 0), 0u) << watched.error().to_string();
  // Installed once per run, even when the system could not be reached.
  EXPECT_EQ(watch.watch([](bool) {}).error().kind(), PowerError::Kind::AlreadyWatched);
}

TEST(FakePowerWatch, DeliversToTheOneInstalledHandler) {
  FakePowerWatch watch;
  // With no handler installed, announce() reports false and delivers nothing.
  EXPECT_FALSE(watch.announce(true));
  std::vector<bool> seen;
  ASSERT_TRUE(watch.watch([&](bool awake) { seen.push_back(awake); }));
  EXPECT_EQ(watch.watch([](bool) {}).error().kind(), PowerError::Kind::AlreadyWatched);
  watch.announce(false);
  watch.announce(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace dravo::power
