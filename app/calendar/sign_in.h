// Connecting a calendar: the connect command's flow (a loopback sign-in in the browser
// for the web calendars, the system's access request for the desktop calendar) and the
// sign-in task that finishes it. Also the browser opener: `xdg-open` in a session of
// its own, never killed, since it may live as long as the browser it started.
#pragma once

#include <string>

#include "app/calendar/app.h"
#include "core/base/runtime_task.h"
#include "core/calendar/sign_in.h"

namespace dravo::app::calendar {

inline constexpr std::string_view kNotAvailable = "This calendar is not available in this build.";
inline constexpr std::string_view kRemovingData = "Dravo is removing its data.";

// Starts a connect attempt and returns at once (the task goes on); the refusal.
rt::Task<Status<std::string>> connect(CalendarApp app, CalendarProvider provider);

// The web calendars' sign-in task.
rt::Task<void> finish_oauth_sign_in(CalendarApp app, dravo::calendar::oauth::SignIn attempt, OAuthProvider provider,
                                    uint64_t attempt_number);

// Opens an https address, or a loopback http one, with `xdg-open`: fails when it does not
// start or exits non-zero within 5 s. The error never carries the address.
Status<std::string> open_in_browser(const std::string& url);
bool openable(std::string_view url);

}  // namespace dravo::app::calendar
