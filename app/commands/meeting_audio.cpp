// `test_meeting_audio`: listens to what the computer plays for 2.5 s and answers the
// permission snapshot whose meeting-audio row carries the result. `test_meeting_levels`:
// starts, and on its next call stops, the live level test of both meeting tracks.
#include <array>
#include <mutex>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/commands/meeting_support.h"
#include "app/lifecycle/permission_tasks.h"
#include "app/meeting/levels.h"
#include "app/meeting/state.h"
#include "app/settings/devices.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/capture/capture.h"
#include "core/capture/device_choice.h"

namespace dravo::commands {
namespace {

namespace am = dravo::app::meeting;

constexpr std::string_view kLog = "dravo_app::meeting";
constexpr std::string_view kRecording = "A recording is in progress. Try again in a moment.";

rt::Task<Outcome> test_meeting_audio(Context& ctx) {
  if (app::meeting::capture_busy(ctx.states)) co_return reject_with("Finish the meeting or dictation first.");
  auto guidance = ctx.state<PermissionGuidance>();
  if (!guidance) co_return not_available(ctx.command);
  auto tested = run_blocking(ctx.runtime, [guidance]() -> Outcome {
    auto snapshot = run_meeting_audio_test(*meeting_audio_source(), meeting_audio_test_result(), *guidance);
    if (!snapshot) return reject_with(snapshot.error());
    return std::move(*snapshot);
  });
  co_return co_await std::move(tested);
}

// One toggle at a time: taking the installed test, the capture check and installing the
// new test form one step, so a second quick call finds the first call's test and stops
// it rather than starting a second one beside it. The state lock itself is held only to
// take and to install (opening the tracks takes a while).
std::mutex& level_toggle() {
  static std::mutex mu;
  return mu;
}

bool capture_running() {
  return capture::DICTATION_ACTIVE.load(std::memory_order_acquire) != 0 ||
         capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0;
}

rt::Task<Outcome> test_meeting_levels(Context& ctx) {
  auto state = ctx.state<am::MeetingState>();
  if (!state) co_return reject_with(am::kMeetingsUnavailable);
  am::LevelTestSpec spec;
  spec.sink = meeting_events(ctx);
  if (auto tracks = ctx.state<LevelTestTracks>()) {
    spec.start_track = tracks->start_track;
    spec.clock = tracks->clock;
  }
  auto app_state = ctx.state<app::AppState>();
  auto toggled = run_blocking(ctx.runtime, [state, app_state, spec = std::move(spec)]() mutable -> Outcome {
    std::lock_guard toggle(level_toggle());
    if (auto running = state->take_level_test()) {
      running->stop();
      log::info(kLog, "meeting level test stopped");
      return reply_null();
    }
    if (capture_running()) return reject_with(kRecording);
    if (app_state) {
      spec.input_order = app::settings::to_capture(app_state->input_order());
      spec.output_order = app::settings::to_capture(app_state->output_order());
    } else {
      spec.input_order = capture::default_input_device_order();
      spec.output_order = capture::default_input_device_order();
    }
    state->set_level_test(std::make_shared<am::LevelTest>(am::LevelTest::start(std::move(spec))));
    log::info(kLog, "meeting level test started");
    return reply_null();
  });
  co_return co_await std::move(toggled);
}

constexpr std::array<Body, 2> kBodies{{{"test_meeting_audio", nullptr, &test_meeting_audio, {}},
                                       {"test_meeting_levels", nullptr, &test_meeting_levels, {}}}};

}  // namespace

std::span<const Body> meeting_audio_bodies() { return kBodies; }

}  // namespace dravo::commands
