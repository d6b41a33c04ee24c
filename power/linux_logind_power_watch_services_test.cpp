// The logind watch against tools/fake_logind on the private system bus of
// scripts/with-services --system-bus.
#include "power/linux_logind_power_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/thread.h"
#include "power/fake_logind_client.h"

namespace dravo::power {
namespace {

using testing::eventually;
using testing::FakeLogind;
using testing::Inhibitors;

// What the handler saw; a sleep can be held inside the handler until the test lets go.
struct Recorder {
  // Guards the fields below, which the power thread writes and the test reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> events;
  std::vector<std::string> threads;
  bool hold_sleep = false;
  bool in_sleep = false;

  PowerHandler handler() {
    // Captures `this`, so the Recorder must outlive the watch. The tests keep it in the fixture
    // and the watch in the test body, which is destroyed first.
    return [this](bool awake) {
      std::unique_lock lock(mu);
      events.push_back(awake);
      threads.push_back(current_thread_name());
      if (!awake) {
        in_sleep = true;
        cv.notify_all();
        // Waiting releases `mu`, so the test can see in_sleep and call release() while the handler
        // is blocked. With hold_sleep false it returns at once.
        cv.wait(lock, [&] { return !hold_sleep; });
        in_sleep = false;
      }
    };
  }
  void release() {
    std::lock_guard lock(mu);
    hold_sleep = false;
    cv.notify_all();
  }
  size_t count() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

class LogindWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
    // A new fake for each test, so the counts start from zero. A failed assertion in SetUp keeps
    // the test body from running.
    logind = std::make_unique<FakeLogind>(DRAVO_FAKE_LOGIND);
    ASSERT_TRUE(logind->ok()) << logind->error();
  }
  std::unique_ptr<FakeLogind> logind;
  Recorder rec;
};

TEST_F(LogindWatch, HoldsADelayInhibitorUntilTheHandlerHasSealedThenTakesAnotherOnWake) {
  LinuxLogindPowerWatch watch;
  ASSERT_TRUE(watch.watch(rec.handler()));
  // Held, taken, released. No polling is needed, because watch() takes the inhibitor before it
  // returns.
  EXPECT_EQ(logind->inhibitors(), (Inhibitors{1, 1, 0}));
  // The prefix "sleep|Dravo|" is 12 characters long; the reason text after it is left unchecked.
  EXPECT_EQ(logind->last_inhibit().substr(0, 12), "sleep|Dravo|");
  EXPECT_TRUE(logind->last_inhibit().ends_with("|delay"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard lock(rec.mu);
      // Set before the announcement, or the handler could run through before the test looks at it.
      rec.hold_sleep = true;
    }
    logind->announce(true);
    {
      std::unique_lock lock(rec.mu);
      ASSERT_TRUE(rec.cv.wait_for(lock, std::chrono::seconds(10), [&] { return rec.in_sleep; }));
    }
    // The handler is still working: the sleep must still be delayed.
    EXPECT_EQ(logind->inhibitors().held, 1u);
    rec.release();
    // The descriptor is closed on the power thread after the handler returns, so the count is
    // polled. Seeing 0 also means that in_sleep is false again before the next round.
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().held == 0; }));

    logind->announce(false);
    EXPECT_TRUE(eventually([&] { return logind->inhibitors().held == 1; }));
  }
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.events, (std::vector<bool>{false, true, false, true}));
  for (const std::string& t : rec.threads) EXPECT_EQ(t, "dravo-power");
  // One inhibitor taken at the start and one on each of two wakes make 3; each of the two sleeps
  // released one, which leaves 1 held.
  EXPECT_EQ(logind->inhibitors(), (Inhibitors{1, 3, 2}));
}

TEST_F(LogindWatch, ASleepSignalFromAnotherConnectionIsIgnored) {
  LinuxLogindPowerWatch watch;
  ASSERT_TRUE(watch.watch(rec.handler()));
  GDBusConnection* stranger = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SYSTEM_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(stranger, nullptr);
  // Path, interface, member and argument type all match the real signal. Only the sender differs,
  // so the sender check is what must drop it.
  ASSERT_TRUE(g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                                            g_variant_new("(b)", TRUE), nullptr));
  // Emitting only queues the message; flushing writes it out before logind is asked to send its
  // own.
  ASSERT_TRUE(g_dbus_connection_flush_sync(stranger, nullptr, nullptr));
  // logind's own wake, sent after the stranger's signal, arrives after it.
  logind->announce(false);
  ASSERT_TRUE(eventually([&] { return rec.count() == 1; }));
  {
    std::lock_guard lock(rec.mu);
    // A single true shows that the stranger's false did not reach the handler.
    EXPECT_EQ(rec.events, (std::vector<bool>{true}));
  }
  // The ignored signal must not give up the inhibitor either, and the wake finds it still held.
  EXPECT_EQ(logind->inhibitors().released, 0u);
  g_dbus_connection_close_sync(stranger, nullptr, nullptr);
  g_object_unref(stranger);
}

TEST_F(LogindWatch, ASecondWatchIsRefusedAndKeepsTheFirstHandler) {
  LinuxLogindPowerWatch watch;
  ASSERT_TRUE(watch.watch(rec.handler()));
  auto again = watch.watch([](bool) { FAIL() << "the second handler must not be installed"; });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), PowerError::Kind::AlreadyWatched);
  EXPECT_EQ(again.error().to_string(), "sleep notifications are already watched");
  // A wake must reach the recorder, which proves that the refused call did not replace the
  // handler.
  logind->announce(false);
  EXPECT_TRUE(eventually([&] { return rec.count() == 1; }));
}

// Uses no fixture, so no fake is started: the bus can be reached, but the name has no owner. The
// message must contain that name, unlike the error for a missing bus.
TEST(LogindWatchUnavailable, NoLogindOnTheBusIsNotSupported) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SYSTEM_BUS"), "1") << "run under scripts/with-services --system-bus";
  LinuxLogindPowerWatch watch;
  auto watched = watch.watch([](bool) {});
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().kind(), PowerError::Kind::NotSupported);
  EXPECT_NE(watched.error().to_string().find("org.freedesktop.login1"), std::string::npos);
}

}  // namespace
}  // namespace dravo::power
