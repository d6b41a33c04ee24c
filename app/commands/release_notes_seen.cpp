// `mark_release_notes_seen`: records in the updater record that the user has seen the
// release notes of a version. Every case that reaches the body replies null.
#include <array>

#include "app/commands/bodies.h"
#include "app/state/app_state.h"
#include "app/state/notes_seen.h"
#include "app/state/updater_state.h"

namespace dravo::commands {
namespace {

Outcome mark_release_notes_seen(Context& ctx) {
  const std::string& version = ctx.args.get<std::string>("version");
  auto file = app::updater::state_file_of(ctx.state<app::AppState>().get());
  if (!file) return reply_null();
  app::updater::update_state(*file, [&](app::updater::UpdaterState& s) { app::updater::record_seen(s, version); });
  return reply_null();
}

constexpr std::array<Body, 1> kBodies{{{"mark_release_notes_seen", &mark_release_notes_seen, nullptr, {}}}};

}  // namespace

std::span<const Body> release_notes_seen_bodies() { return kBodies; }

}  // namespace dravo::commands
