#include "app/hotkey/notices.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log_capture.h"
#include "notice/fake_notifier.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
namespace hk = dravo::hotkey;

// Waits (up to 5 s) until the capture holds an event with this message.
std::optional<log::CapturedEvent> wait_for_message(log::ScopedCapture& logs, const std::string& message) {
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
  layer_->close_gate();
  notices_.emit_notification({"01TRACE", "Dravo: copied to clipboard", "Paste it yourself.", hk::click::kSettingsDevices,
                              "injection-outcome"});
  EXPECT_TRUE(layer_->shown().empty());  // the caller did not wait for the desktop
  layer_->open_gate();
  ASSERT_TRUE(layer_->wait_for(1));
  EXPECT_EQ(layer_->shown()[0],
            (notice::NoticeRequest{"Dravo: copied to clipboard", "Paste it yourself.", uint8_t{9}, "injection-outcome"}));
}

TEST_F(NoticesTest, TheClickTargetIsKeptOnlyForAPage) {
  const std::pair<uint8_t, std::optional<uint8_t>> cases[] = {
      {0, 0}, {1, 1}, {4, 4}, {13, 13}, {14, std::nullopt}, {hk::click::kNone, std::nullopt}};
  for (const auto& [code, page] : cases) {
    notices_.emit_notification({"", "title", "body", code, "kind"});
  }
  ASSERT_TRUE(layer_->wait_for(std::size(cases)));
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

TEST_F(NoticesTest, AFailedNoticeIsLoggedWithItsKindAndLevel) {
  struct Case {
    notice::NoticeError::Kind kind;
    log::Level level;
  };
  for (const Case c : {Case{notice::NoticeError::Kind::NoServer, log::Level::Debug},
                       Case{notice::NoticeError::Kind::Refused, log::Level::Warn}}) {
    log::ScopedCapture logs(log::Level::Debug);
    layer_->fail_with(notice::NoticeError{c.kind, "no notification server is running (x)"});
    notices_.emit_notification({"01TRACE", "Dravo: delivery failed", "body", 1, "injection-outcome"});
    auto e = wait_for_message(logs, "failed to show the injection-outcome notification");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->level, c.level);
    EXPECT_EQ(e->target, "dravo_app::hotkey");
    EXPECT_EQ(e->field("trace_id"), "\"01TRACE\"");
    EXPECT_EQ(e->field("err"), "\"no notification server is running (x)\"");

    notices_.poster()("01OTHER", "Dravo: dictation not saved", "body", 1, "history-not-saved");
    auto posted = wait_for_message(logs, "failed to show the history-not-saved notification");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->level, c.level);
    EXPECT_EQ(posted->target, "dravo_app::notice");
  }
}

TEST(Notices, WithoutANoticeLayerTheNoticeIsSkipped) {
  log::ScopedCapture logs(log::Level::Debug);
  DesktopNotices notices(nullptr);
  notices.poster()("01TRACE", "Dravo: copied to clipboard", "body", 9, "injection-outcome");
  ASSERT_TRUE(logs->contains_message("skipped the injection-outcome notification"));
}

TEST(Notices, AClickIsLoggedWithItsPageUntilTheMainWindowExists) {
  log::ScopedCapture logs(log::Level::Info);
  notice::FakeNotifier layer(log_notice_navigation());
  ASSERT_TRUE(layer.show({"Dravo: meeting in progress", "body", uint8_t{4}}));
  ASSERT_TRUE(layer.click(0));
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].field("page"), "\"meetings_recorder\"");
}

}  // namespace
}  // namespace dravo::app::hotkey
