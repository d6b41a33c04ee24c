/*
 * Checks the outcomes of a notice against a fake layer, without a desktop. The first test calls
 * the blocking body directly and follows the counter and the log; the second goes through the
 * runtime to show that the caller is not held up.
 */
#include "app/hotkey/notice_task.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "notice/fake_notifier.h"

namespace dravo::app::hotkey {
namespace {

DictationNotice a_notice() {
  return {"trace-7", "Dravo: dictation failed", "Your words are on the clipboard.", 1, "paste-failed"};
}

// One layer goes through three outcomes in turn, no server, refused and shown, and the counter
// moves by one in total.
TEST(DictationNotices, NoServerIsADebugLineAndAFailureIsCountedOnce) {
  log::ScopedCapture logs(log::Level::Debug);
  notice::FakeNotifier layer;
  const uint64_t before = NOTIFICATION_EMIT_FAILURES.load();

  layer.fail_with(notice::NoticeError{notice::NoticeError::Kind::NoServer, "no notification server is running"});
  show_dictation_notice(layer, a_notice());
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before);
  auto skipped = logs->events_with("skipped the paste-failed notification");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::Debug);
  EXPECT_EQ(skipped[0].target, "dravo_app::hotkey");
  EXPECT_EQ(skipped[0].field("trace_id"), "\"trace-7\"");

  layer.fail_with(notice::NoticeError{notice::NoticeError::Kind::Refused, "org.example.Error: refused"});
  show_dictation_notice(layer, a_notice());
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before + 1);
  auto failed = logs->events_with("failed to show the paste-failed notification");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].field("trace_id"), "\"trace-7\"");
  EXPECT_EQ(failed[0].field("err"), "\"org.example.Error: refused\"");

  layer.fail_with(std::nullopt);
  show_dictation_notice(layer, a_notice());
  EXPECT_EQ(NOTIFICATION_EMIT_FAILURES.load(), before + 1);
  // The fake records failed attempts too, so the shown notice is the third, at index 2. Its last
  // value is not part of the `DictationNotice`; it is added on the way to the layer.
  ASSERT_EQ(layer.shown().size(), 3u);
  EXPECT_EQ(layer.shown()[2], (notice::NoticeRequest{"Dravo: dictation failed", "Your words are on the clipboard.", 1,
                                                     "dravo-delivery"}));
}

TEST(DictationNotices, EmitReturnsBeforeTheDesktopAnswers) {
  auto layer = std::make_shared<notice::FakeNotifier>();
  // With the gate closed the fake cannot finish a notice, so the empty list below does not depend
  // on timing.
  layer->close_gate();
  emit_notification(layer, rt::Runtime::shared().handle(), a_notice());  // would block here if it waited
  EXPECT_TRUE(layer->shown().empty());
  layer->open_gate();
  ASSERT_TRUE(layer->wait_for(1));
}

}  // namespace
}  // namespace dravo::app::hotkey
