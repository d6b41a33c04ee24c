// The application's answer to sleep and wake. Before a sleep it takes a shown meeting
// prompt away and stops a recording meeting, waiting up to 1.5 s for its row to seal;
// after a wake it sends a session still live its Woke command, then runs the calendar's
// due check, prompt evaluation and a sync of every provider, with the wake time.
//
// Runs on the power watch's thread; the sleep waits for it to return.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/base/managed_states.h"
#include "power/power_watch.h"

namespace dravo::app::lifecycle {

inline constexpr std::chrono::milliseconds kSleepSealWait{1500};
inline constexpr uint8_t kAllCalendarProviders = 255;

struct PowerResponseEnv {
  std::shared_ptr<commands::ManagedStates> states;  // MeetingControl, CalendarControl
  std::function<int64_t()> wall_ms;                 // Unix ms; the system clock by default
};

void on_power_event(const PowerResponseEnv& env, bool awake);

// Start-up: installs the response as `watch`'s handler and logs the outcome (nothing
// when watching, debug "sleep and wake are not watched" when the system cannot tell
// us, the warning otherwise).
void install_power_watch(power::PowerWatch& watch, PowerResponseEnv env);

}  // namespace dravo::app::lifecycle
