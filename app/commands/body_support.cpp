/*
 * Turns results from the settings, included-download and permission layers into command replies.
 * Errors become rejections carrying their text, and the two optional services are looked up in the
 * context first, so their absence is handled before anything is dereferenced.
 */
#include "app/commands/body_support.h"

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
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

rt::Task<Outcome> permission_snapshot(Context& ctx) {
  auto guidance = ctx.state<PermissionGuidance>();
  if (!guidance) co_return not_available(ctx.command);
  // The closure captures the guidance handle by value, so the pool thread doesn't depend on this
  // coroutine's local.
  auto read = run_blocking(ctx.runtime, [guidance]() -> Outcome {
    auto snapshot = guidance->snapshot();
    if (!snapshot) return reject_with(snapshot.error());
    return std::move(*snapshot);
  });
  co_return co_await std::move(read);
}

}  // namespace dravo::commands
