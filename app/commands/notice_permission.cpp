/*
 * Maps the notification probe's status to a permission and a permission to its name, and runs the
 * probe with the mapping on the blocking pool.
 */
#include "app/commands/notice_permission.h"

#include <array>

namespace dravo::commands {

std::string_view notice_permission_name(NoticePermission p) {
  // Indexed by the enum's value, so the names must keep the order of NoticePermission. A value
  // past the end throws from at().
  static constexpr std::array<std::string_view, 4> kNames = {"allowed", "denied", "not_determined", "unavailable"};
  return kNames.at(static_cast<size_t>(p));
}

NoticePermission notice_permission_of(app::lifecycle::NotificationStatus status) {
  using S = app::lifecycle::NotificationStatus;
  switch (status) {
    case S::Authorized: return NoticePermission::Allowed;
    case S::NotDetermined: return NoticePermission::NotDetermined;
    case S::QueryFailed: return NoticePermission::Unavailable;
    // Denied leaves the switch and shares the final return.
    case S::Denied: break;
  }
  return NoticePermission::Denied;
}

rt::Task<NoticePermission> read_notice_permission(rt::Handle runtime,
                                                  std::function<app::lifecycle::NotificationStatus()> probe) {
  auto read = runtime.spawn_blocking([probe = std::move(probe)] { return notice_permission_of(probe()); });
  auto wait = read.wait();
  auto got = co_await std::move(wait);
  // An empty result means the probe threw, for example.
  co_return got ? *got : NoticePermission::Unavailable;
}

}  // namespace dravo::commands
