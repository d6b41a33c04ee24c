// dravo-app under a fake logind on the private system bus: it holds a delay inhibitor
// while awake, lets a sleep go at once when no meeting records, and takes the
// inhibitor again after the wake.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/testing/app_process_test_support.h"
#include "power/fake_logind_client.h"

namespace dravo::app::lifecycle {
namespace {

using namespace std::chrono_literals;
using app::testing::App;
using app::testing::Home;
using power::testing::eventually;
using power::testing::FakeLogind;

TEST(PowerWatchInTheApp, DelaysASleepOnlyUntilItsResponseHasRun) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
  FakeLogind logind(DRAVO_FAKE_LOGIND);
  ASSERT_TRUE(logind.ok()) << logind.error();
  Home home;
  App app(home, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();
  EXPECT_TRUE(eventually([&] { return logind.inhibitors().held == 1; })) << app.log();
  EXPECT_EQ(logind.last_inhibit().substr(0, 12), "sleep|Dravo|");

  logind.announce(true);
  EXPECT_TRUE(eventually([&] { return logind.inhibitors().held == 0; })) << app.log();
  logind.announce(false);
  EXPECT_TRUE(eventually([&] { return logind.inhibitors().held == 1; })) << app.log();
  EXPECT_EQ(logind.inhibitors().taken, 2u);
  EXPECT_EQ(app.stop(), 0);
}

TEST(PowerWatchInTheApp, WithoutLogindTheAppStillStartsAndQuits) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
  Home home;
  App app(home, {"--background"});
  ASSERT_TRUE(app.started()) << app.log();
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace dravo::app::lifecycle
