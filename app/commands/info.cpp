// The information commands built so far: `get_app_info` and `take_whats_new_reopen`.
#include <array>

#include "app/base/app_info.h"
#include "app/commands/bodies.h"
#include "app/state/app_state.h"
#include "app/state/updater_state.h"

namespace dravo::commands {
namespace {

Outcome get_app_info(Context&) {
  const app::AppInfo info = app::AppInfo::current();
  json::Writer w;
  w.begin_object();
  w.field("version", info.version);
  w.field("gitSha", info.git_sha);
  w.field("buildTimestamp", info.build_timestamp);
  w.end_object();
  return w.text();
}

// True exactly once after an update into the running version: the interface then opens
// the main window on What's new.
Outcome take_whats_new_reopen(Context& ctx) {
  const std::string running = app::AppInfo::current().version;
  auto file = app::updater::state_file_of(ctx.state<app::AppState>().get());
  const bool reopen = file && app::updater::take_whats_new_reopen(*file, running);
  return reopen ? std::string("true") : std::string("false");
}

constexpr std::array<Body, 2> kBodies{{
    {"get_app_info", &get_app_info, nullptr, {}},
    {"take_whats_new_reopen", &take_whats_new_reopen, nullptr, {}},
}};

}  // namespace

std::span<const Body> info_bodies() { return kBodies; }

}  // namespace dravo::commands
