// `get_settings`: the settings view, answered inside the dispatch (the key-ring reads
// run on the serial command thread, never on the desktop's main thread).
#include <array>

#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/state/app_state.h"

namespace dravo::commands {
namespace {

Outcome get_settings(Context& ctx) { return settings_view_reply(ctx, *ctx.state<app::AppState>()); }

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 1> kBodies{{
    {"get_settings", &get_settings, nullptr, kAppState},
}};

}  // namespace

std::span<const Body> settings_snapshot_bodies() { return kBodies; }

}  // namespace dravo::commands
