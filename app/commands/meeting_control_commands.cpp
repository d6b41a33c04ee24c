#include "app/commands/meeting_control_commands.h"

#include "app/meeting/start.h"

namespace dravo::commands {

namespace meeting = dravo::app::meeting;

Outcome start_meeting(Context& ctx) {
  auto control = ctx.state<meeting::AppMeetingControl>();
  if (!control) return Err(Rejection{meeting::start_refusal_json({std::string(meeting::kMeetingsUnavailable)})});
  auto started = control->start(meeting::MeetingTrigger::Window, std::nullopt);
  if (!started) return Err(Rejection{meeting::start_refusal_json(started.error())});
  return reply_null();
}

Outcome stop_meeting(Context& ctx) {
  auto control = ctx.state<meeting::AppMeetingControl>();
  if (!control) return reject_with(meeting::kMeetingsUnavailable);
  if (auto stopped = control->stop(); !stopped) return reject_with(stopped.error());
  return reply_null();
}

}  // namespace dravo::commands
