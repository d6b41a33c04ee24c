// Runs against the dunst notification server that scripts/with-services activates on
// its private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/log_capture.h"
#include "core/base/ulid.h"
#include "notice/linux_notifier.h"
#include "notice/private_bus_test_support.h"

namespace dravo::notice {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// The notices dunst moved to its history (every displayed one after close-all).
std::string closed_history() {
  run("dunstctl close-all");
  return run("dunstctl history");
}

struct Clicks {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint8_t> pages;
  void push(uint8_t page) {
    std::lock_guard lock(mu);
    pages.push_back(page);
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return pages.size() >= n; });
  }
  std::vector<uint8_t> get() {
    std::lock_guard lock(mu);
    return pages;
  }
};

class NotificationServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    closed_history();
  }
  std::shared_ptr<Clicks> clicks_ = std::make_shared<Clicks>();
  LinuxNotifier notifier_{[c = clicks_](uint8_t page) { c->push(page); }};
};

TEST_F(NotificationServer, ANoticeIsShownWithItsTitleAndBody) {
  const std::string title = "Dravo: test " + new_ulid_string();
  ASSERT_TRUE(notifier_.show({title, "Your dictation is on the clipboard & ready.", std::nullopt}));
  const std::string history = closed_history();
  EXPECT_NE(history.find(title), std::string::npos) << history;
  EXPECT_NE(history.find("Your dictation is on the clipboard"), std::string::npos) << history;
}

TEST_F(NotificationServer, AClickOpensTheTargetPageAndForgedClicksAreIgnored) {
  log::ScopedCapture logs(log::Level::Warn);
  ASSERT_TRUE(notifier_.show({"Dravo: meeting in progress", "Dictation is paused.", uint8_t{4}}));

  // Another connection claims clicks on every recent notice id: never believed.
  GError* error = nullptr;
  GDBusConnection* forger = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(forger, nullptr) << (error ? error->message : "");
  for (guint32 id = 0; id < 256; ++id)
    g_dbus_connection_emit_signal(forger, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  g_dbus_connection_flush_sync(forger, nullptr, nullptr);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!logs->contains_message("ignored a notice click signal from a sender that does not own the notice") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(logs->contains_message("ignored a notice click signal from a sender that does not own the notice"));
  EXPECT_TRUE(clicks_->get().empty());

  run("dunstctl action 0");
  ASSERT_TRUE(clicks_->wait_for(1));
  EXPECT_EQ(clicks_->get(), std::vector<uint8_t>{4});
}

// Quick repeats of one notice (presses while a dictation finishes) leave one banner;
// another identifier is a notice of its own.
TEST_F(NotificationServer, ANoticeReplacesTheOneShownWithItsIdentifier) {
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(notifier_.show({"Dravo: couldn't start yet", "Dravo was still finishing the last dictation, so try again.",
                                std::nullopt, "previous-dictation-finishing"}));
  auto on_screen = [] {
    return std::stoi(run("dunstctl count displayed")) + std::stoi(run("dunstctl count waiting"));
  };
  EXPECT_EQ(on_screen(), 1);
  ASSERT_TRUE(notifier_.show({"Dravo: copied to clipboard", "Paste it yourself.", uint8_t{9}, "injection-outcome"}));
  EXPECT_EQ(on_screen(), 2);
  // The replacing notice takes over the click of the one it replaced.
  ASSERT_TRUE(notifier_.show({"Dravo: delivery failed", "It's in your history.", uint8_t{1}, "injection-outcome"}));
  EXPECT_EQ(on_screen(), 2);
  const std::string history = closed_history();
  EXPECT_EQ(history.find("Dravo: copied to clipboard"), std::string::npos) << history;
  size_t repeats = 0;
  for (size_t at = 0; (at = history.find("Dravo: couldn't start yet", at)) != std::string::npos; ++at) ++repeats;
  EXPECT_EQ(repeats, 1u) << history;
}

// Only what the body markup reads is escaped: an apostrophe reaches the screen as one.
TEST_F(NotificationServer, ABodyReachesTheScreenAsWritten) {
  const std::string body = "The computer's microphone & <speakers> \"work\".";
  ASSERT_TRUE(notifier_.show({"Dravo: test " + new_ulid_string(), body, std::nullopt}));
  const std::string history = closed_history();
  // The body as the server received it: markup characters escaped, the apostrophe as is.
  EXPECT_NE(history.find("The computer's microphone &amp; &lt;speakers&gt;"), std::string::npos) << history;
  EXPECT_EQ(history.find("computer&apos;s"), std::string::npos) << history;
  EXPECT_EQ(history.find("computer&#39;s"), std::string::npos) << history;
}

// A notice shown by another connection (as an earlier run of the app was) is withdrawn by
// its id; an id the server does not know is no error.
TEST_F(NotificationServer, AWithdrawnNoticeLeavesTheScreen) {
  GError* error = nullptr;
  GDBusConnection* other = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(other, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      other, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", g_variant_new("(susssasa{sv}i)", "Dravo", 0u, "", "Dravo: update ready", "Restart to update.", nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  auto displayed = [] { return run("dunstctl count displayed"); };
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (displayed() != "1\n" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(displayed(), "1\n");

  ASSERT_TRUE(notifier_.withdraw(id));
  EXPECT_EQ(displayed(), "0\n");
  EXPECT_TRUE(notifier_.withdraw(id + 1000));
  g_object_unref(other);
}

TEST(NoNotificationServer, ShowingFailsWithAClearError) {
  testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  LinuxNotifier notifier({}, LinuxNotifierOptions{bus.address()});
  auto shown = notifier.show({"Dravo: test", "body", uint8_t{1}});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind, NoticeError::Kind::NoServer);
  EXPECT_TRUE(shown.error().message.starts_with(
      "no notification server is running (org.freedesktop.DBus.Error.ServiceUnknown: "))
      << shown.error().message;
}

}  // namespace
}  // namespace dravo::notice
