// The window and onboarding commands: the overlay, the windows' materials, the
// reduced-transparency preference, and the setup flow (where it stands, finishing it,
// the user's name, onboarding signals).
#include "app/commands/window_commands.h"

#include <array>
#include <fmt/format.h>

#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/user_name.h"
#include "app/state/app_state.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::commands {
namespace {

// Answers each command with JSON text, or with a rejection that carries the failing call's error.
// A body takes its managed states and decoded arguments from the `Context`, and the table at the
// end ties the command name to the body and to the states it needs. Bodies whose states are listed
// there use them without a null check; those with an empty list must cope with a missing state
// themselves. Changes to the settings go through `AppState`, and a failed save is rejected before
// any success reply is built.
Outcome show_overlay(Context& ctx) {
  if (auto r = shell::show_overlay(*ctx.state<ShellWindows>()->shell); !r) return reject_with(r.error());
  return reply_null();
}

Outcome hide_overlay(Context& ctx) {
  if (auto r = shell::hide_overlay(*ctx.state<ShellWindows>()->shell); !r) return reject_with(r.error());
  return reply_null();
}

Outcome get_applied_overlay_material(Context& ctx) {
  return reply_text_value(shell::material_name(ctx.state<OverlayMaterial>()->material));
}

Outcome get_applied_window_material(Context& ctx) {
  return reply_text_value(shell::material_name(ctx.state<MainWindowMaterial>()->material));
}

// Works before the shell is registered: a missing state or a null shell pointer gives false. The
// checks must stay in this order, since each one guards the next.
Outcome get_reduce_transparency_preferred(Context& ctx) {
  auto windows = ctx.state<ShellWindows>();
  const bool preferred = windows && windows->shell && windows->shell->reduce_transparency_preferred();
  return std::string(preferred ? "true" : "false");
}

// Null means that no setup step is stored, which is how `finish_setup` leaves things. An unset
// `models_skipped` is reported as false, so the interface gets a plain boolean.
Outcome setup_state(Context& ctx) {
  const std::optional<config::SetupProgress> progress = ctx.state<app::AppState>()->config().setup_step;
  if (!progress) return reply_null();
  json::Writer w;
  w.begin_object();
  w.field("step", config::word(progress->step));
  w.field("modelsSkipped", progress->models_skipped.value_or(false));
  w.field("tryCounted", progress->try_counted);
  w.end_object();
  return w.text();
}

Outcome finish_setup(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  auto guard = state->config_for_write();
  if (!guard) return reject_with(guard.error());
  // Edits a copy and hands it to `commit`, so if the save fails the current settings still hold
  // their setup step.
  config::AppConfig copy = guard->current();
  copy.setup_step.reset();
  if (auto saved = guard->commit(std::move(copy)); !saved) return reject_with(saved.error());
  return reply_null();
}

// Replies with the settings view built after the save, so the caller sees the name as it was
// stored, for example without its outer spaces.
Outcome set_setup_name(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  if (auto saved = app::settings::save_user_name(*state, ctx.args.get<std::string>("name"), true); !saved)
    return reject_with(saved.error());
  return settings_view_reply(ctx, *state);
}

Outcome record_setup_signal(Context& ctx) {
  const auto& signal = ctx.args.get<SetupSignal>("signal");
  // May be null, as this body lists no required state. The result of recording is dropped on
  // purpose: a signal that cannot be recorded must not fail the setup screen.
  auto push_to_talk = ctx.state<app::hotkey::HotkeyState>();
  (void)app::hotkey::record_usage_signal(push_to_talk.get(), pipeline_runner::UsageSignal::setup(signal));
  return reply_null();
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};
constexpr StateParam kShell[] = {state_param<ShellWindows>("windows")};
constexpr StateParam kOverlayMaterial[] = {state_param<OverlayMaterial>("material")};
constexpr StateParam kMainMaterial[] = {state_param<MainWindowMaterial>("material")};

// The size must match the list. Extra initialisers do not compile, but too large a size would
// leave empty entries at the end.
constexpr std::array<Body, 9> kBodies{{
    {"show_overlay", &show_overlay, nullptr, kShell},
    {"hide_overlay", &hide_overlay, nullptr, kShell},
    {"get_applied_overlay_material", &get_applied_overlay_material, nullptr, kOverlayMaterial},
    {"get_applied_window_material", &get_applied_window_material, nullptr, kMainMaterial},
    {"get_reduce_transparency_preferred", &get_reduce_transparency_preferred, nullptr, {}},
    {"setup_state", &setup_state, nullptr, kAppState},
    {"finish_setup", &finish_setup, nullptr, kAppState},
    {"set_setup_name", &set_setup_name, nullptr, kAppState},
    {"record_setup_signal", &record_setup_signal, nullptr, {}},
}};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const Body> window_bodies() { return kBodies; }

}  // namespace dravo::commands
