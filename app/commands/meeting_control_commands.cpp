/*
 * Maps the four control commands onto the shared meeting control and turns what it returns into a
 * reply: null on success, a rejection otherwise. Starting has its own path because its refusal is
 * JSON with a way out beside the sentence. Pause, resume and stop share one helper that rejects
 * with plain text.
 */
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

namespace {

// The tray's path: the running meeting's session is sent the command.
Outcome tell_live(Context& ctx, Status<std::string> (meeting::AppMeetingControl::*command)()) {
  auto control = ctx.state<meeting::AppMeetingControl>();
  if (!control) return reject_with(meeting::kMeetingsUnavailable);
  // The member pointer selects the call, so the lookup and the error reply are written once for
  // all three commands.
  if (auto told = ((*control).*command)(); !told) return reject_with(told.error());
  return reply_null();
}

}  // namespace

Outcome pause_meeting(Context& ctx) { return tell_live(ctx, &meeting::AppMeetingControl::pause); }

Outcome resume_meeting(Context& ctx) { return tell_live(ctx, &meeting::AppMeetingControl::resume); }

Outcome stop_meeting(Context& ctx) { return tell_live(ctx, &meeting::AppMeetingControl::stop); }

}  // namespace dravo::commands
