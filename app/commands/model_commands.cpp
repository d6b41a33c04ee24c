// The five model commands of the models pages: choosing the dictation model, listing
// the speech models, the included downloads' rows, the clean-up size and the removal
// of a downloaded clean-up model.
#include <array>

#include "app/base/neighbours.h"
#include "app/commands/bodies.h"
#include "app/commands/body_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/settings/model_settings.h"
#include "app/state/app_state.h"
#include "asr/included_downloads.h"
#include "asr/models.h"
#include "core/base/log.h"
#include "core/capture/capture.h"

namespace dravo::commands {
namespace {

namespace roles = asr::model_roles;
namespace model_settings = app::settings;

constexpr std::string_view kTarget = "dravo_app::settings";
constexpr std::string_view kOneCleanupModel = "This computer has one cleanup model.";
constexpr std::string_view kFinishMeeting = "Finish the meeting first.";

Outcome set_asr_model(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const std::string& id = ctx.args.get<std::string>("modelId");
  // Whether the files are present is looked up here and handed down, because it decides what the
  // choice changes. For a model that is not on disk yet, the pick is recorded while the model in
  // use stays as it is.
  const bool on_disk = asr::is_cached(id);
  auto files = ctx.state<model_settings::LocalModelFiles>();
  if (auto applied = model_settings::apply_asr_model(*state, id, on_disk, files.get()); !applied)
    return reject_with(applied.error());
  log::info(kTarget, "dictation model chosen", {{"model_id", id}, {"on_disk", on_disk}});
  // This comes after the error return above, so a refused id wakes no download.
  wake_included_downloads(ctx);
  return settings_view_reply(ctx, *state);
}

Outcome list_asr_models(Context& ctx) {
  auto files = ctx.state<model_settings::LocalModelFiles>();
  const roles::LocalModelProfile profile = model_settings::role_profile(model_settings::role_context(), files.get());
  std::optional<std::string> wanted;
  // The app state is optional here. Without it `wanted` stays empty, and the rows are still listed
  // from the machine's profile.
  if (auto state = ctx.state<app::AppState>()) {
    const roles::RoleSelection sel =
        roles::resolve(roles::ModelRole::Dictation, model_settings::role_settings(state->config()), profile);
    if (sel.wanted) wanted = sel.wanted->id();
  }
  auto residency = ctx.state<app::engines::EngineResidency>();
  const auto rows = model_settings::asr_model_infos(roles::offered(roles::ModelRole::Dictation, profile),
                                                    model_settings::kRecommendedAsrModel, wanted, residency.get());
  return model_settings::asr_model_infos_json(rows);
}

Outcome included_downloads_status(Context& ctx) {
  auto runner = ctx.state<IncludedDownloadsRunner>();
  // With no runner, or a runner without a table, the reply is an empty JSON array instead of an
  // error, so a caller can ask at any time.
  if (!runner || !runner->state) return std::string("[]");
  auto state = ctx.state<app::AppState>();
  auto files = ctx.state<model_settings::LocalModelFiles>();
  // Before the runner has planned: the plan's rows, without starting any download.
  const asr::included::Rows rows = runner->state->fill_if_empty([&]() -> asr::included::Rows {
    // Without the app state there are no settings to plan from, so the fill yields no rows.
    if (!state) return {};
    const roles::LocalModelProfile profile = model_settings::role_profile(model_settings::role_context(), files.get());
    const auto plan = roles::plan(model_settings::role_settings(state->config()), profile);
    asr::included::Rows planned;
    for (size_t i = 0; i < plan.size(); ++i) {
      // The row builder gets the whole plan and an index, not just one entry, since a row can
      // refer to another one: when dictation and meeting speech use the same model, the second row
      // names the first as the one it mirrors.
      planned.push_back(asr::included::planned_row(plan, i, [&](const roles::ModelRef& m) {
        // Recognition models are looked up in the asr cache and the other models through
        // LocalModelFiles. If that service is absent, they count as not cached.
        if (m.is_recognition()) return asr::is_cached(m.id());
        return files && files->is_cached(m.id());
      }));
    }
    return planned;
  });
  return asr::included::rows_json(rows);
}

Outcome set_local_cleanup_size(Context& ctx) {
  auto state = ctx.state<app::AppState>();
  const auto size = ctx.args.get<config::LocalCleanupSize>("size");
  const app::RoleContext context = model_settings::role_context();
  // MEETING_ACTIVE is a counter, so a value other than zero means that a meeting is running.
  const bool meeting_running = capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0;
  {
    // The write guard lives for this block alone. The clean-up shutdown and the settings reply
    // below run after it is released.
    auto guard = state->config_for_write();
    if (!guard) return reject_with(guard.error());
    // The profile is checked before the meeting, so a computer with one size gets that answer even
    // while a meeting runs.
    if (!context.profile->large) return reject_with(kOneCleanupModel);
    if (meeting_running) {
      log::warn(kTarget, "local cleanup size change refused: a meeting is still running",
                {{"size", config::word(size)}});
      return reject_with(kFinishMeeting);
    }
    // The change is made on a copy and handed to commit. If saving fails, the function returns
    // here, before the running clean-up is shut down.
    config::AppConfig copy = guard->current();
    copy.local_cleanup_size = size;
    if (auto saved = guard->commit(std::move(copy)); !saved) return reject_with(saved.error());
  }
  // The meeting-notes work of the old size stops with the meeting control, which this
  // build does not have yet.
  if (auto push_to_talk = ctx.state<app::hotkey::HotkeyState>()) {
    // The shutdown follows a successful commit, so work under the old size is not stopped for a
    // change that was refused or could not be saved. The session disable is then cleared, so that
    // it does not carry over to the new size.
    push_to_talk->shutdown_local_cleanup();
    if (push_to_talk->supervisor) push_to_talk->supervisor->clear_session_disable();
  }
  log::info(kTarget, "local cleanup size changed", {{"size", config::word(size)}});
  wake_included_downloads(ctx);
  return settings_view_reply(ctx, *state);
}

// The app state is dereferenced without a test, which relies on the kAppState entry for this
// command in the table below.
Outcome uninstall_local_model(Context& ctx) {
  auto files = ctx.state<model_settings::LocalModelFiles>();
  if (auto removed = model_settings::uninstall_local_model(*ctx.state<app::AppState>(),
                                                           ctx.args.get<std::string>("modelId"), files.get());
      !removed)
    return reject_with(removed.error());
  return reply_null();
}

// Commands listed with this parameter use the app state without testing the pointer. The two
// listed with an empty set test it themselves, so a body and its table entry must change together.
constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

// A Body holds the command name, a plain handler and a coroutine handler. These five return their
// Outcome directly, so the coroutine slot is null. The array size is written out, so adding a
// command means raising it too.
constexpr std::array<Body, 5> kBodies{{
    {"set_asr_model", &set_asr_model, nullptr, kAppState},
    {"list_asr_models", &list_asr_models, nullptr, {}},
    {"included_downloads_status", &included_downloads_status, nullptr, {}},
    {"set_local_cleanup_size", &set_local_cleanup_size, nullptr, kAppState},
    {"uninstall_local_model", &uninstall_local_model, nullptr, kAppState},
}};

}  // namespace

// The span points into a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const Body> model_bodies() { return kBodies; }

}  // namespace dravo::commands
