// The calendar as the application runs it: its state (none when it is not managed) and
// the host seams, with the steps every part ends in: the facts as they stand, their
// publication, the usage signals and the notice permission.
#pragma once

#include <memory>

#include "app/calendar/host.h"
#include "app/calendar/state.h"

namespace dravo::app::calendar {

struct CalendarApp {
  std::shared_ptr<CalendarState> state;
  CalendarHost host;
};

// The facts over the settings' accounts; empty facts without a state.
CalendarFacts current_facts(const CalendarApp& app);
// Emits "calendar-facts-changed" with the facts, then "settings-changed".
void changed(const CalendarApp& app);
void record_signal(const CalendarApp& app, const pipeline_runner::CalendarSignal& signal);
// Stores the notice permission; publishes the facts when it changed.
void note_notifications(const CalendarApp& app, NoticePermission permission);
// The settings' calendar accounts (empty without a settings state).
std::vector<config::CalendarAccount> accounts(const CalendarApp& app);

// The connection signal a resulting row state records, if any.
std::optional<pipeline_runner::CalendarConnectionResult> connection_result(CalendarRowState s);

inline constexpr std::string_view kTarget = "dravo_app::calendar";

}  // namespace dravo::app::calendar
