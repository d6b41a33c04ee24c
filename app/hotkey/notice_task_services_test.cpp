// The notice task against real D-Bus peers: a private bus where nobody serves
// notifications, and one whose notification server refuses every notice.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "app/hotkey/notice_task.h"
#include "core/base/log_capture.h"
#include "notice/linux_notifier.h"
#include "notice/private_bus_test_support.h"
#include "notice/recording_server_test_support.h"

namespace dravo::app::hotkey {
namespace {

using notice::testing::PrivateBus;

// A notification server on `address` that answers every call with an error.
struct RefusingServer : notice::testing::RecordingServer {
  // The base class does the serving; the refusal text given here is what the test later looks for
  // in the warning.
  explicit RefusingServer(const std::string& address)
      : RecordingServer(address, Refusal{"org.freedesktop.Notifications.Error.Refused", "no more notices today"}) {}
};

DictationNotice a_notice() {
  return {"trace-42", "Dravo: dictation failed", "Nothing was pasted.", std::nullopt, "no-speech"};
}

// The bus itself is reachable and only the notification service is missing, which keeps this apart
// from a connection failure.
TEST(DictationNoticesOnTheBus, ABusWithoutANotificationServerIsADebugLineAndNoCount) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  notice::LinuxNotifier notifier({}, notice::LinuxNotifierOptions{bus.address()});
  log::ScopedCapture logs(log::Level::Debug);
  // The counter belongs to the whole process and other tests may have raised it, so only the
  // difference is compared.
  const uint64_t before = NOTIFICATION_EMIT_FAILURES.load();
  // Called directly rather than through `emit_notification`, so the outcome is already logged when
  // it returns.
  show_dictation_notice(notifier, a_notice());
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before);
  auto skipped = logs->events_with("skipped the no-speech notification");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::Debug);
  EXPECT_TRUE(logs->events_with("failed to show the no-speech notification").empty());
}

TEST(DictationNoticesOnTheBus, ARefusingServerCountsOneFailureWithOneWarnLine) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  RefusingServer server(bus.address());
  // The server has to be up before the notice goes out; otherwise this would turn into the case
  // without a server and count nothing.
  ASSERT_TRUE(server.up());
  notice::LinuxNotifier notifier({}, notice::LinuxNotifierOptions{bus.address()});
  log::ScopedCapture logs(log::Level::Debug);
  const uint64_t before = NOTIFICATION_EMIT_FAILURES.load();
  show_dictation_notice(notifier, a_notice());
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before + 1);
  auto failed = logs->events_with("failed to show the no-speech notification");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].target, "dravo_app::hotkey");
  EXPECT_EQ(failed[0].field("trace_id"), "\"trace-42\"");
  // Searches for the server's text instead of comparing the whole field, so any wording around it
  // does not matter.
  EXPECT_NE(failed[0].field("err").find("no more notices today"), std::string::npos) << failed[0].field("err");
}

}  // namespace
}  // namespace dravo::app::hotkey
