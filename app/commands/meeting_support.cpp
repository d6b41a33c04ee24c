/*
 * Connects the meeting commands to the managed states of the app: each helper looks up the state
 * it needs through the call's context. When that state is absent it falls back to a plain answer,
 * such as no live meeting, a general sentence or no signal, so command bodies need no checks of
 * their own.
 */
#include "app/commands/meeting_support.h"

#include "app/hotkey/hotkey_state.h"
#include "app/meeting/rows.h"
#include "app/meeting/start.h"

namespace dravo::commands {

bool known_meeting_id(std::string_view id) { return dravo::meeting::is_meeting_id(id); }

app::meeting::EventSink meeting_events(Context& ctx) {
  if (auto control = ctx.state<app::meeting::AppMeetingControl>()) return control->events();
  // The host is captured by reference, hence the limit on this sink's lifetime. It reports success
  // every time, as `emit` gives no result to pass on.
  return [&host = ctx.host](std::string_view event, std::string payload) -> Status<std::string> {
    host.emit(event, std::move(payload));
    return {};
  };
}

Result<app::meeting::SharedMeetingStore, std::string> meetings(Context& ctx) {
  return app::meeting::meeting_store_for(ctx.states);
}

std::optional<std::string> live_meeting_id(Context& ctx) {
  auto state = ctx.state<app::meeting::MeetingState>();
  return state ? state->live_meeting_id() : std::nullopt;
}

std::string missing_meeting(Context& ctx, std::string_view id) {
  auto state = ctx.state<app::meeting::MeetingState>();
  return state ? app::meeting::missing_meeting(*state, id) : std::string(app::meeting::kMeetingGone);
}

void record_feature(Context& ctx, pipeline_runner::UsageFeature feature) {
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  (void)app::hotkey::record_usage_signal(push_to_talk.get(), pipeline_runner::UsageSignal::feature(feature));
}

void record_link_pick(Context& ctx, pipeline_runner::CalendarPickResult result) {
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  // A managed push-to-talk state may still have no trace sink, so both are checked before the
  // call.
  if (!push_to_talk || !push_to_talk->trace_sink) return;
  push_to_talk->trace_sink->record_calendar(
      pipeline_runner::CalendarSignal::pick(pipeline_runner::CalendarPickSurface::Link, result));
}

}  // namespace dravo::commands
