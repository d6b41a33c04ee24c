// Whether native notices may be shown, read before an update notice is shown. On this
// desktop a notification server that answers allows them; when none answers (no
// session bus, no server) the settings cannot be read: unavailable. Nothing here asks
// the user anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/lifecycle/permissions.h"
#include "core/base/runtime.h"

namespace dravo::commands {

enum class NoticePermission : uint8_t { Allowed, Denied, NotDetermined, Unavailable };
std::string_view notice_permission_name(NoticePermission p);  // "allowed", "denied", ...

NoticePermission notice_permission_of(app::lifecycle::NotificationStatus status);

// The read on the blocking pool (the probe talks to the session bus); a read that
// ends without an answer is unavailable.
rt::Task<NoticePermission> read_notice_permission(rt::Handle runtime,
                                                  std::function<app::lifecycle::NotificationStatus()> probe);

}  // namespace dravo::commands
