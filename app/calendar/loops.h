// The calendar's tasks for the whole run, on the shared task pool: the sync loop (a
// pass, then a wait of 20 s or until woken), the tick loop (every 20 s, the first at
// once) and the schedule loop (sleeps as long as `schedule::due` says). Each reads the
// host's wall clock at every turn; the waits run on the runtime's timers.
#pragma once

#include "app/calendar/app.h"
#include "core/base/runtime.h"

namespace dravo::app::calendar {

inline constexpr auto kLoopPeriod = std::chrono::seconds(20);

rt::Task<void> sync_loop(CalendarApp app);
rt::Task<void> tick_loop(CalendarApp app);
rt::Task<void> schedule_loop(CalendarApp app);

// Spawns the three loops (detached).
void start_loops(const CalendarApp& app, rt::Handle runtime);

}  // namespace dravo::app::calendar
