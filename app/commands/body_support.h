// Small steps many command bodies share.
#pragma once

#include "app/commands/command.h"

namespace dravo::app {
class AppState;
}

namespace dravo::commands {

// The settings view as the reply, or its error text as the rejection.
Outcome settings_view_reply(Context& ctx, const app::AppState& state);
// Starts the included-model runner, or wakes the running one; nothing without it.
void wake_included_downloads(Context& ctx);
// The permission snapshot, read afresh on the blocking pool; not available in this
// build without the managed guidance.
rt::Task<Outcome> permission_snapshot(Context& ctx);

}  // namespace dravo::commands
