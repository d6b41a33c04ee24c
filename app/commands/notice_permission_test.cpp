// The notice permission read: the notification probe's answers mapped, and the read run
// on the blocking pool.
#include "app/commands/notice_permission.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace dravo::commands {
namespace {

using app::lifecycle::NotificationStatus;

TEST(NoticePermission, EachProbeAnswerAsTheUpdateNoticeReadsIt) {
  const std::pair<NotificationStatus, std::string_view> cases[] = {
      {NotificationStatus::Authorized, "allowed"},
      {NotificationStatus::Denied, "denied"},
      {NotificationStatus::NotDetermined, "not_determined"},
      {NotificationStatus::QueryFailed, "unavailable"},  // no server answered
  };
  auto& runtime = rt::Runtime::shared();
  for (const auto& [status, name] : cases) {
    const auto got = runtime.block_on(read_notice_permission(runtime.handle(), [status = status] { return status; }));
    ASSERT_TRUE(got);
    EXPECT_EQ(notice_permission_name(*got), name);
  }
  // A probe that throws ends the read without an answer.
  const auto thrown = runtime.block_on(
      read_notice_permission(runtime.handle(), []() -> NotificationStatus { throw std::runtime_error("bus gone"); }));
  ASSERT_TRUE(thrown);
  EXPECT_EQ(*thrown, NoticePermission::Unavailable);
}

}  // namespace
}  // namespace dravo::commands
