// The calendar as the rest of the application reaches it: one object serves the prompt
// withdrawal of settings and meeting starts, the tray's and the command's cancel of a
// scheduled recording, the removal of all data, invite links of the running meeting, and
// the sleep and wake steps. It also builds the calendar over the running application
// (its host seams) and starts the calendar's tasks.
//
// Safe for concurrent use.
#pragma once

#include <memory>

#include "app/base/lifecycle_neighbours.h"
#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/calendar/app.h"

namespace dravo::app {
struct Application;
}

namespace dravo::app::lifecycle {

class AppCalendar final : public commands::CalendarPrompt,
                          public commands::ScheduledRecordings,
                          public commands::CalendarWipe,
                          public commands::MeetingCalendar,
                          public CalendarControl {
 public:
  explicit AppCalendar(calendar::CalendarApp app) : app_(std::move(app)) {}
  const calendar::CalendarApp& app() const { return app_; }

  void withdraw() override;
  void cancel_scheduled_recording() override;
  void stop_for_wipe() override;
  std::optional<dravo::meeting::MeetingInvite> linkable(std::string_view choice_id, uint64_t now_unix_ms) override;
  void withdraw_prompt() override;
  void schedule_due(int64_t now_ms) override;
  void evaluate_prompt(int64_t now_ms) override;
  void sync_soon(uint8_t providers) override;

 private:
  calendar::CalendarApp app_;
};

// Registers the calendar under every interface its callers look up.
void manage_calendar(commands::ManagedStates& states, std::shared_ptr<AppCalendar> calendar);

// The calendar over the running application: its registry from this build's
// configuration, the key store, the built-in sources and browser opener, and the host
// seams over the shell, the settings, the meeting control, the tray and the notices.
std::shared_ptr<AppCalendar> make_app_calendar(Application& app);

// The calendar's tasks (start-up step 11): account restore, the three loops, the
// desktop calendar's change watch and the notice-permission refresh.
void start_calendar_tasks(Application& app);

// The main window gained the focus: the notice permission is read again and, while the
// desktop calendar's row is denied, its access is checked again.
void calendar_window_focused(Application& app);

}  // namespace dravo::app::lifecycle
