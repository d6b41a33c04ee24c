/*
 * Drives DesktopNotices against a fake notice layer and checks what reaches that layer, the log
 * and the failure counter. The fixture gives each test its own layer and a poster built on it.
 * Showing a notice happens apart from the call that posts it, so the tests first wait, on the
 * layer's count or on a captured log line, and only then compare.
 */
#include "app/hotkey/notices.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/hotkey/notice_task.h"
#include "core/base/log_capture.h"
#include "notice/fake_notifier.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
namespace hk = dravo::hotkey;

// Waits (up to 5 s) until the capture holds an event with this message.
std::optional<log::CapturedEvent> wait_for_message(log::ScopedCapture& logs, const std::string& message) {
  // The deadline uses the steady clock, so a change of the system time can neither cut the wait
  // short nor stretch it.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    for (auto& e : logs->events())
      if (e.message == message) return e;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

class NoticesTest : public ::testing::Test {
 protected:
  std::shared_ptr<notice::FakeNotifier> layer_ = std::make_shared<notice::FakeNotifier>();
  DesktopNotices notices_{layer_};
};

TEST_F(NoticesTest, PostingReturnsBeforeTheDesktopShowsTheNotice) {
  // The gate is closed before posting; otherwise the notice could be shown before the emptiness
  // check runs and the test would fail by chance.
  layer_->close_gate();
  notices_.emit_notification({"01TRACE", "Dravo: copied to clipboard", "Paste it yourself.",
                              hk::click::kSettingsDevices, "injection-outcome"});
  EXPECT_TRUE(layer_->shown().empty());  // the caller did not wait for the desktop
  layer_->open_gate();
  ASSERT_TRUE(layer_->wait_for(1));
  EXPECT_EQ(layer_->shown()[0],
            (notice::NoticeRequest{"Dravo: copied to clipboard", "Paste it yourself.", uint8_t{9}, "dravo-delivery"}));
}

TEST_F(NoticesTest, TheClickTargetIsKeptOnlyForAPage) {
  // The table tests both sides of the edge: code 13 comes out as page 13, while 14 and kNone come
  // out as no page.
  const std::pair<uint8_t, std::optional<uint8_t>> cases[] = {
      {0, 0}, {1, 1}, {4, 4}, {13, 13}, {14, std::nullopt}, {hk::click::kNone, std::nullopt}};
  for (const auto& [code, page] : cases) {
    notices_.emit_notification({"", "title", "body", code, "kind"});
  }
  ASSERT_TRUE(layer_->wait_for(std::size(cases)));
  // Multisets ignore the order of arrival but keep duplicates, so both cases that end as nullopt
  // must show up.
  std::multiset<std::optional<uint8_t>> got, want;
  for (const auto& r : layer_->shown()) got.insert(r.target_page);
  for (const auto& c : cases) want.insert(c.second);
  EXPECT_EQ(got, want);
}

TEST_F(NoticesTest, EveryEntryPostsThroughTheSameLayer) {
  notices_.emit_notification({"t1", "A", "a", hk::click::kHome, "config-unavailable"});
  notices_.poster()("t2", "B", "b", hk::click::kDictationHistory, "history-not-saved");
  notices_.app_hook()({"t3", "C", "c", hk::click::kNone, "hold-key-disabled"});
  ASSERT_TRUE(layer_->wait_for(3));
  std::set<std::string> titles;
  for (const auto& r : layer_->shown()) titles.insert(r.title);
  EXPECT_EQ(titles, (std::set<std::string>{"A", "B", "C"}));
}

// Every entry goes through the dictation notice task: no server, or notices not
// allowed, is a debug line; any other refusal a warn line that is counted.
TEST_F(NoticesTest, AFailedNoticeIsLoggedWithItsKindAndCountedWhenRefused) {
  struct Case {
    notice::NoticeError::Kind kind;
    std::string message;
    log::Level level;
    uint64_t counted;
  };
  for (const Case& c :
       {Case{notice::NoticeError::Kind::NoServer, "skipped the injection-outcome notification", log::Level::Debug, 0},
        Case{notice::NoticeError::Kind::NotAllowed, "skipped the injection-outcome notification", log::Level::Debug, 0},
        Case{notice::NoticeError::Kind::Refused, "failed to show the injection-outcome notification", log::Level::Warn,
             1}}) {
    // Each case gets a fresh capture. The first two expect the same message, so a shared capture
    // would let the second case match the event left by the first.
    log::ScopedCapture logs(log::Level::Debug);
    // The counter keeps its value between cases and tests, so only the difference from this
    // reading means anything.
    const uint64_t before = NOTIFICATION_EMIT_FAILURES.load();
    layer_->fail_with(notice::NoticeError{c.kind, "no notification server is running (x)"});
    notices_.emit_notification({"01TRACE", "Dravo: delivery failed", "body", 1, "injection-outcome"});
    auto e = wait_for_message(logs, c.message);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->level, c.level);
    EXPECT_EQ(e->target, "dravo_app::hotkey");
    EXPECT_EQ(e->field("trace_id"), "\"01TRACE\"");
    EXPECT_EQ(e->field("err"), "\"no notification server is running (x)\"");
    EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before + c.counted);
  }
}

TEST(Notices, WithoutANoticeLayerTheNoticeIsSkipped) {
  log::ScopedCapture logs(log::Level::Debug);
  DesktopNotices notices(nullptr);
  notices.poster()("01TRACE", "Dravo: copied to clipboard", "body", 9, "injection-outcome");
  // There is no wait here: without a layer, the skip must already be logged when the call returns.
  ASSERT_TRUE(logs->contains_message("skipped the injection-outcome notification"));
}

}  // namespace
}  // namespace dravo::app::hotkey
