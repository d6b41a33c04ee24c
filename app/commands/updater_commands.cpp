// The updater's commands: `get_updater_check_status` (the status object),
// `check_for_updates` (a check now, recorded and published), `install_update` (the
// waiting update installed and the application restarted; otherwise the reason) and
// `get_release_notes` (the built-in notes for What's new).
#include <array>

#include "app/base/app_info.h"
#include "app/commands/bodies.h"
#include "app/state/app_state.h"
#include "app/update/app_updater.h"
#include "app/update/bundled_notes.h"

namespace dravo::commands {
namespace {

Outcome get_updater_check_status(Context& ctx) {
  return reply_json(app::updater::current_status(app::updater::application_env(ctx.states, ctx.host)));
}

rt::Task<Outcome> check_for_updates(Context& ctx) {
  auto checking = app::updater::check_now(app::updater::application_env(ctx.states, ctx.host));
  json::Value reply = co_await std::move(checking);
  co_return reply_json(reply);
}

rt::Task<Outcome> install_update(Context& ctx) {
  auto installing = app::updater::install_update(app::updater::application_env(ctx.states, ctx.host));
  const std::string answer = co_await std::move(installing);
  if (answer.empty()) co_return reply_null();  // the restart is under way
  co_return reject_with(answer);
}

Outcome get_release_notes(Context& ctx) {
  std::optional<std::string> seen;
  if (auto file = app::updater::state_file_of(ctx.state<app::AppState>().get()))
    seen = app::updater::load_state(*file).seen_notes_version;
  const auto current = app::updater::current_notes(app::updater::bundled(), seen, app::AppInfo::current().version);
  return reply_json(app::updater::current_notes_reply(current));
}

constexpr std::array<Body, 4> kBodies{{
    {"get_release_notes", &get_release_notes, nullptr, {}},
    {"get_updater_check_status", &get_updater_check_status, nullptr, {}},
    {"check_for_updates", nullptr, &check_for_updates, {}},
    {"install_update", nullptr, &install_update, {}},
}};

}  // namespace

std::span<const Body> updater_bodies() { return kBodies; }

}  // namespace dravo::commands
