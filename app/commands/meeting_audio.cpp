// `test_meeting_audio`: listens to what the computer plays for 2.5 s and answers the
// permission snapshot whose meeting-audio row carries the result.
#include <array>

#include "app/commands/bodies.h"
#include "app/commands/neighbours.h"
#include "app/commands/permission_tasks.h"
#include "app/meeting/state.h"

namespace dravo::commands {
namespace {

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

constexpr std::array<Body, 1> kBodies{{{"test_meeting_audio", nullptr, &test_meeting_audio, {}}}};

}  // namespace

std::span<const Body> meeting_audio_bodies() { return kBodies; }

}  // namespace dravo::commands
