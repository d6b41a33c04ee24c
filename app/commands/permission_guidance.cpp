// The permission commands that act: asking for the microphone, the Accessibility reset
// and opening the desktop's settings on a pane. (The snapshot readers sit in the router.)
#include <array>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/lifecycle/permissions.h"

namespace dravo::commands {
namespace {

// Nothing here grants Accessibility: trust is the display's XTest and XInput2, so
// there is no grant to reset and no tool to run.
constexpr std::string_view kNothingToReset = "There is nothing to reset on this system.";

// The sound server asks the user nothing: reading the status again is the request.
rt::Task<Outcome> request_microphone(Context& ctx) {
  auto snapshot = permission_snapshot(ctx);
  co_return co_await std::move(snapshot);
}

rt::Task<Outcome> reset_accessibility_grant(Context&) { co_return reject_with(kNothingToReset); }

// No trust prompt exists before the accessibility pane on this desktop.
Outcome open_system_pane(Context& ctx) {
  const auto pane = static_cast<app::lifecycle::SystemPane>(ctx.args.get<SystemPane>("pane"));
  if (auto opened =
          app::lifecycle::open_system_pane(pane, app::lifecycle::child_runner(), app::lifecycle::path_lookup());
      !opened)
    return reject_with(opened.error());
  return reply_null();
}

static_assert(static_cast<int>(SystemPane::Storage) == static_cast<int>(app::lifecycle::SystemPane::Storage));

constexpr std::array<Body, 3> kBodies{{
    {"request_microphone", nullptr, &request_microphone, {}},
    {"reset_accessibility_grant", nullptr, &reset_accessibility_grant, {}},
    {"open_system_pane", &open_system_pane, nullptr, {}},
}};

}  // namespace

std::span<const Body> permission_guidance_bodies() { return kBodies; }

}  // namespace dravo::commands
