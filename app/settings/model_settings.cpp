/*
 * Builds the rows of the speech and clean-up model lists and carries out the choices made on them.
 * A role context and the saved settings are turned by role_settings and role_profile into the
 * planner's inputs, and the plan that comes back decides which clean-up models count as kept, both
 * for the rows and for removal. Changes check the requested id first and touch the settings or the
 * model files last, so a refused id alters neither. The functions keep no state of their own
 * between calls.
 */
#include "app/settings/model_settings.h"

#include <fmt/format.h>

#include <algorithm>

#include "asr/models.h"
#include "asr/registry.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::app::settings {
namespace {

namespace roles = asr::model_roles;

constexpr std::string_view kTarget = "dravo_app::settings";

// A model counts as planned when a role either wants it or has it in use. The two can differ, so
// both are compared, and each is tested for presence before it is read.
bool in_plan(const std::vector<roles::RoleSelection>& plan, std::string_view id) {
  return std::any_of(plan.begin(), plan.end(), [&](const roles::RoleSelection& sel) {
    return (sel.wanted && sel.wanted->id() == id) || (sel.in_use && sel.in_use->id() == id);
  });
}

// The sizes `profile` offers, small first.
std::vector<std::pair<config::LocalCleanupSize, const config::LocalModelChoice*>> sizes(
    const config::MachineProfile& profile) {
  // The pointers lead into `profile`, so the profile must outlive the returned list. Small is
  // there for any profile, which means the list is never empty.
  std::vector<std::pair<config::LocalCleanupSize, const config::LocalModelChoice*>> out{
      {config::LocalCleanupSize::Small, &profile.small}};
  if (profile.large) out.emplace_back(config::LocalCleanupSize::Large, &*profile.large);
  return out;
}

}  // namespace

RoleContext role_context() {
  const std::optional<config::ProfileResolution> r = config::resolution();
  // The machine facts are read once per process; reading them is a sysinfo call and
  // one small file.
  return RoleContext{pipeline_runner::machine_facts().ram_gb, r ? r->profile : &config::default_machine_profile(),
                     r && r->large};
}

roles::RoleSettings role_settings(const config::AppConfig& c) {
  roles::RoleSettings s;
  s.dictation_model = c.dictation_model.picked;
  s.asr_model = c.asr_model;
  // With no configured size the field keeps its default, so the planner can tell "not chosen" from
  // an explicit Small.
  if (c.local_cleanup_size) {
    s.local_cleanup_size = *c.local_cleanup_size == config::LocalCleanupSize::Large ? roles::CleanupSize::Large
                                                                                    : roles::CleanupSize::Small;
  }
  return s;
}

roles::LocalModelProfile role_profile(const RoleContext& context, LocalModelFiles* files) {
  roles::LocalModelProfile p;
  if (context.memory_gib) p.memory_gb = *context.memory_gib;
  // Memory is filled in before this return, so a caller without local model files still gets a
  // profile that carries the machine's memory but no local models.
  if (!files) return p;
  const config::MachineProfile& profile = *context.profile;
  p.small = files->model(profile.small.model.id);
  if (profile.large) p.large = files->model(profile.large->model.id);
  // The flag needs both the context's large flag and a catalogue entry. If the flag is set but
  // `files` does not know the large id, `p.large` is empty and the default stays with the small
  // model.
  p.large_is_default = context.large && p.large.has_value();
  p.notes = files->model(profile.notes.id);
  p.notes_available = p.notes.has_value();
  return p;
}

// Ids are compared exactly, including case. An empty Status is the success value, so the first
// match ends the search.
Status<std::string> check_offered(const std::vector<roles::ModelRef>& offered, std::string_view id) {
  for (const roles::ModelRef& m : offered) {
    if (m.id() == id) return {};
  }
  if (id == asr::kInstantModelId || id == asr::kStandardModelId)
    return Err(fmt::format("\"{}\" is not yet available for selection", id));
  return Err(fmt::format("\"{}\" is not a known ASR model id", id));
}

Status<std::string> apply_asr_model(AppState& state, std::string_view id, bool on_disk, LocalModelFiles* files) {
  const roles::LocalModelProfile profile = role_profile(role_context(), files);
  // The id is checked before the write guard is taken, so a refused id neither holds up other
  // writers nor changes the saved file.
  if (auto offered = check_offered(roles::offered(roles::ModelRole::Dictation, profile), id); !offered) return offered;
  auto guard = state.config_for_write();
  if (!guard) return Err(guard.error());
  // The edits go to a copy, and the current settings change only through the commit. If that
  // fails, its error is returned and the copy is dropped.
  config::AppConfig copy = guard->current();
  // Choosing the recommended model stores no id at all, so a later change of the recommended model
  // is followed. Any other id is pinned.
  copy.dictation_model = id == kRecommendedAsrModel ? config::DictationModelChoice::follows_release()
                                                    : config::DictationModelChoice::pick(std::string(id));
  // When the files are not on disk the earlier value stays. With the standard model loaded,
  // choosing the recommended one before its download leaves `asr_model` on the standard id while
  // `dictation_model` already follows the release.
  if (on_disk) copy.asr_model = std::string(id);
  return guard->commit(std::move(copy));
}

std::string_view engine_label(asr::EngineKind kind) {
  switch (kind) {
    case asr::EngineKind::Parakeet: return "parakeet";
    case asr::EngineKind::ParakeetTdt: return "parakeet-tdt";
    case asr::EngineKind::NemotronStreaming: return "nemotron-streaming";
  }
  // Reached only by a value outside the listed kinds; the switch has no default, so compilers can
  // warn when a new kind is missing above.
  return "nemotron-streaming";
}

std::vector<AsrModelInfo> asr_model_infos(const std::vector<roles::ModelRef>& offered, std::string_view recommended,
                                          const std::optional<std::string>& wanted,
                                          const engines::EngineResidency* residency) {
  std::vector<AsrModelInfo> rows;
  for (const roles::ModelRef& m : offered) {
    const asr::AsrModelSpec* row = m.row();
    if (!row) continue;  // not a speech model
    AsrModelInfo info;
    info.id = row->id;
    info.engine = std::string(engine_label(row->kind));
    info.installed = asr::is_cached(row->id);
    info.is_streaming = row->kind == asr::EngineKind::NemotronStreaming;
    info.display_name = row->label;
    info.language = row->description;
    info.hosting = row->source.is_hub() ? "hub_download" : "manual_artifact";
    info.size_bytes = asr::cached_size_bytes(row->id);
    info.recommended = row->id == recommended;
    info.wanted = wanted && row->id == *wanted;
    // Without a residency, or when it has no phase for this model, `engine_state` stays empty and
    // is written as null in the JSON.
    if (auto phase = residency ? residency->phase_of(row->id) : std::nullopt)
      info.engine_state = std::string(engines::phase_word(*phase));
    rows.push_back(std::move(info));
  }
  return rows;
}

std::string asr_model_infos_json(const std::vector<AsrModelInfo>& rows) {
  // The order of the field calls is the order of the keys in the text, and the tests check parts
  // of it, so moving a line changes the output.
  json::Writer w;
  w.begin_array();
  for (const AsrModelInfo& r : rows) {
    w.begin_object();
    w.field("id", r.id);
    w.field("engine", r.engine);
    w.field("installed", r.installed);
    w.field("isStreaming", r.is_streaming);
    w.field("displayName", r.display_name);
    w.field("language", r.language);
    w.field("hosting", r.hosting);
    w.field("sizeBytes", r.size_bytes);
    w.field("recommended", r.recommended);
    w.field("wanted", r.wanted);
    w.field("engineState", r.engine_state);
    w.end_object();
  }
  w.end_array();
  return w.text();
}

std::vector<LocalCleanupInfo> cleanup_infos(const config::AppConfig& settings, const RoleContext& context,
                                            const std::optional<LocalBackendFacts>& probed, bool runtime_installed,
                                            bool in_use, LocalModelFiles* files) {
  const config::MachineProfile& profile = *context.profile;
  const config::LocalModelChoice& effective =
      config::cleanup_model_in_force(profile, context.large, settings.local_cleanup_size);
  // The recommendation ignores the configured size. On a profile with both sizes, no large flag
  // and Large configured, the small row is recommended while the large row is the one in use.
  const config::LocalCleanupSize recommended =
      context.large && profile.large ? config::LocalCleanupSize::Large : config::LocalCleanupSize::Small;
  // The plan covers roles other than clean-up too, so `included` can be true for both rows, for
  // example when the large model also writes the meeting notes.
  const std::vector<roles::RoleSelection> plan = roles::plan(role_settings(settings), role_profile(context, files));
  std::vector<LocalCleanupInfo> rows;
  for (const auto& [size, choice] : sizes(profile)) {
    LocalCleanupInfo info;
    info.size = size;
    info.recommended = size == recommended;
    info.model_id = std::string(choice->model.id);
    info.display_name = std::string(choice->model.display_name);
    // The catalogue's name replaces the profile's. Without facts the row keeps the profile's name,
    // an empty license and a download size of zero.
    if (auto facts = files ? files->facts(info.model_id) : std::nullopt) {
      info.display_name = facts->display_name;
      info.license = facts->license;
      info.download_bytes = facts->download_bytes;
      info.gpu_mb = facts->gpu_mb;
      info.cpu_mb = facts->cpu_mb;
    }
    info.installed = files && files->is_cached(info.model_id);
    if (info.installed) info.installed_bytes = files->cached_size_bytes(info.model_id);
    info.backend = probed;
    info.runtime_installed = runtime_installed;
    info.included = in_plan(plan, info.model_id);
    // The caller says whether local clean-up is in use at all; the comparison then picks the one
    // row whose model is in force.
    info.in_use = in_use && choice->model == effective.model;
    rows.push_back(std::move(info));
  }
  return rows;
}

// The choice is returned by value, so the result does not depend on the profile staying alive.
Result<std::pair<config::LocalCleanupSize, config::LocalModelChoice>, std::string> size_on_this_machine(
    const config::MachineProfile& profile, std::string_view id) {
  for (const auto& [size, choice] : sizes(profile)) {
    if (choice->model.id == id) return std::pair{size, *choice};
  }
  return Err(std::string(kSizeNotOffered));
}

Status<std::string> uninstall_local_model(AppState& state, std::string_view id, LocalModelFiles* files) {
  return uninstall_local_model(state, id, files, role_context());
}

Status<std::string> uninstall_local_model(AppState& state, std::string_view id, LocalModelFiles* files,
                                          const RoleContext& context) {
  // This comes before the plan check, so an id the profile does not offer as a clean-up size gets
  // that refusal even if the plan keeps the model for another role.
  if (auto size = size_on_this_machine(*context.profile, id); !size) return Err(size.error());
  const roles::LocalModelProfile profile = role_profile(context, files);
  // A model the plan keeps is never removed.
  if (in_plan(roles::plan(role_settings(state.config()), profile), id)) return Err(std::string(kKeptByPlan));
  Status<std::string> removed = files ? files->uninstall(id) : Status<std::string>{};
  if (!removed) {
    // The reason word goes to the log only; the caller receives a fixed sentence fit to show to
    // the user.
    log::warn(kTarget, "local cleanup model uninstall failed", {{"model_id", id}, {"reason", removed.error()}});
    return Err(std::string(kRemovalFailed));
  }
  log::info(kTarget, "local cleanup model uninstalled", {{"model_id", id}});
  return {};
}

Status<std::string> apply_vad_auto_stop_enabled(AppState& state, bool enabled) {
  return state.update_config([enabled](config::AppConfig& c) { c.vad_auto_stop_enabled = enabled; });
}

}  // namespace dravo::app::settings
