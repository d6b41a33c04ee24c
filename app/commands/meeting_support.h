// Steps the meeting command bodies share: the meeting id check that comes before any
// store is touched, the shared meetings store from the meeting state, the live
// meeting's id and the usage signals of the meeting features.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/neighbours.h"
#include "app/commands/command.h"
#include "app/meeting/levels.h"
#include "app/meeting/state.h"
#include "core/meeting_records/records.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {

// An id from the interface names a meeting only as a 26-character ULID; anything else
// ("", "../x", a shortened id) is refused with `app::meeting::kMeetingGone` so that it
// never reaches a store key or a folder.
bool known_meeting_id(std::string_view id);

// The shared meetings store, or the state's refusal sentence.
Result<app::meeting::SharedMeetingStore, std::string> meetings(Context& ctx);
// The id of the meeting being recorded, if any.
std::optional<std::string> live_meeting_id(Context& ctx);
// The sentence for a meeting the store does not hold ("still starting" for the live one).
std::string missing_meeting(Context& ctx, std::string_view id);
// Records one feature's usage signal; nothing without push-to-talk.
void record_feature(Context& ctx, pipeline_runner::UsageFeature feature);
// Records the pick signal of linking an invitation; nothing without push-to-talk.
void record_link_pick(Context& ctx, pipeline_runner::CalendarPickResult result);

// Where meeting events go: the meeting control's sink when it runs, else the shell's
// emit (the sink must then not outlive the call's host).
app::meeting::EventSink meeting_events(Context& ctx);

// How `test_meeting_levels` opens its tracks and keeps time; the real capture and clock
// when this state is not managed (tests manage one).
struct LevelTestTracks {
  app::meeting::TrackStarter start_track;
  std::shared_ptr<const Clock> clock = Clock::system_shared();
};

// A body whose store work runs on its own task (the meeting store never waits).
template <Outcome (*Work)(Context&)>
rt::Task<Outcome> on_task(Context& ctx) {
  co_return Work(ctx);
}

}  // namespace dravo::commands
