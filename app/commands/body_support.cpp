#include "app/commands/body_support.h"

#include "app/commands/neighbours.h"
#include "app/settings/settings_view.h"
#include "asr/included_downloads.h"

namespace dravo::commands {

Outcome settings_view_reply(Context& ctx, const app::AppState& state) {
  auto view = app::settings::settings_snapshot(ctx.states, state);
  if (!view) return reject_with(view.error());
  return std::move(*view);
}

void wake_included_downloads(Context& ctx) {
  if (auto runner = ctx.state<IncludedDownloadsRunner>(); runner && runner->state && runner->env)
    asr::included::start_included_downloads(runner->state, runner->env);
}

}  // namespace dravo::commands
