/*
 * Connects the runner that fetches included models to the application's settings, usage signals,
 * disk, network and interface events. make_app_env wraps the shared objects and hooks in an
 * AppEnv, and start_included_models hands that to the runner with a new state object; the runner
 * then calls back through the Env overrides. Local model ids are looked up in the llm catalogue on
 * demand, and a null files pointer turns that side off.
 */
#include "app/included_models.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "app/hotkey/hotkey_state.h"
#include "app/settings/model_settings.h"
#include "app/state/app_state.h"
#include "asr/model_roles.h"
#include "core/asr/hub/hub.h"
#include "core/base/log.h"
#include "core/llm/local_models.h"
#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::app {
namespace {

namespace included = asr::included;
namespace roles = asr::model_roles;

constexpr std::string_view kTarget = "dravo_app::included_models";
constexpr std::string_view kEvent = "included-downloads-changed";

// Copies the enabled flag instead of filtering on it, so a disabled model still reaches the
// planner with that mark. model() and catalogue() both use this form, so a lookup by id and the
// full list agree.
roles::LocalModel planner_form(const llm::LocalModelSpec& m) {
  return roles::LocalModel{m.id, m.repo, m.file, m.download_bytes, m.sha256, m.enabled};
}

class HubLocalModelFiles final : public settings::LocalModelFiles {
 public:
  std::optional<roles::LocalModel> model(std::string_view id) override {
    const llm::LocalModelSpec* m = llm::find_local_model(id);
    if (!m) return std::nullopt;
    return planner_form(*m);
  }
  std::optional<settings::LocalModelFacts> facts(std::string_view id) override {
    const llm::LocalModelSpec* m = llm::find_local_model(id);
    if (!m) return std::nullopt;
    return settings::LocalModelFacts{m->display_name, m->license, m->download_bytes, m->gpu_mb, m->cpu_mb};
  }
  bool is_cached(std::string_view id) override {
    const llm::LocalModelSpec* m = llm::find_local_model(id);
    return m && llm::is_cached(*m);
  }
  std::optional<uint64_t> cached_size_bytes(std::string_view id) override {
    const llm::LocalModelSpec* m = llm::find_local_model(id);
    return m ? llm::cached_size_bytes(*m) : std::nullopt;
  }
  // An id the catalogue does not know counts as success, since there is no file to remove for it.
  Status<std::string> uninstall(std::string_view id) override {
    const llm::LocalModelSpec* m = llm::find_local_model(id);
    if (!m) return {};
    if (auto removed = llm::uninstall(*m); !removed) return Err(std::string(llm::reason_code(removed.error().reason)));
    return {};
  }
};

class AppEnv final : public included::Env {
 public:
  AppEnv(std::shared_ptr<AppState> app, std::shared_ptr<hotkey::HotkeyState> push_to_talk, AppEnvHooks hooks,
         std::shared_ptr<settings::LocalModelFiles> files)
      : app_(std::move(app)),
        push_to_talk_(std::move(push_to_talk)),
        hooks_(std::move(hooks)),
        files_(std::move(files)) {}

  std::optional<included::Settings> settings() override {
    auto c = config_snapshot(app_.get());
    if (!c) return std::nullopt;
    return included::Settings{settings::role_settings(*c), c->setup_step.has_value()};
  }

  // Without files_ the profile carries at most the memory size, and not even that when the machine
  // does not tell it.
  roles::LocalModelProfile profile() override {
    if (files_) return settings::role_profile(settings::role_context(), files_.get());
    roles::LocalModelProfile p;
    if (auto gb = pipeline_runner::machine_facts().ram_gb) p.memory_gb = *gb;
    return p;
  }

  std::vector<roles::LocalModel> catalogue() override {
    std::vector<roles::LocalModel> out;
    if (!files_) return out;
    for (const auto& m : llm::local_models()) out.push_back(planner_form(m));
    return out;
  }

  // One write guard covers the edit from read to commit. promote_dictation changes a RoleSettings
  // copy and only its asr_model is carried back, so a change to another role would not be saved
  // here. False means nothing was switched and nothing was committed.
  Result<bool, std::string> promote(std::string_view model_id, const roles::LocalModelProfile& profile) override {
    auto guard = app_->config_for_write();
    if (!guard) return Err(guard.error());
    config::AppConfig updated = guard->current();
    roles::RoleSettings s = settings::role_settings(updated);
    if (!roles::promote_dictation(s, model_id, profile)) return false;
    updated.asr_model = s.asr_model;
    if (auto saved = guard->commit(std::move(updated)); !saved) return Err(saved.error());
    return true;
  }

  void settings_changed() override {
    if (hooks_.settings_changed) hooks_.settings_changed();
  }

  // The tier comes from byte 3 and the result from byte 2; the first two bytes are not read. Both
  // are cast by number, so the sender's values must match the enums.
  bool record_usage_signal(std::array<uint8_t, 4> signal) override {
    return hotkey::record_usage_signal(push_to_talk_.get(),
                                       pipeline_runner::UsageSignal::setup(pipeline_runner::SetupSignal::download(
                                           static_cast<pipeline_runner::SetupDownloadTier>(signal[3]),
                                           static_cast<pipeline_runner::SetupDownloadResult>(signal[2]))));
  }

  // Measured at the model cache root, which may lie on another disk than the application's own
  // data.
  std::optional<uint64_t> free_disk_bytes() override {
    auto cache = asr::hub::HubCache::from_environment();
    if (!cache) return std::nullopt;
    return pipeline_runner::free_disk_bytes(cache->root());
  }

  bool local_present(const roles::LocalModel& model) override { return files_ && files_->is_cached(model.id); }

  // A null files_ and an unknown id give the same "model_missing" failure. Otherwise a failed
  // download passes on its reason code and detail.
  Status<included::LocalFailure> download_local(const roles::LocalModel& model,
                                                const included::ProgressFn& progress) override {
    const llm::LocalModelSpec* spec = files_ ? llm::find_local_model(model.id) : nullptr;
    if (!spec)
      return Err(included::LocalFailure{"model_missing", fmt::format("local model `{}` is not enabled", model.id)});
    auto done = llm::ensure_model_downloaded(*spec, [&](uint64_t so_far, uint64_t total) {
      if (progress) progress(so_far, true, total);
    });
    if (!done)
      return Err(included::LocalFailure{std::string(llm::reason_code(done.error().reason)), done.error().detail});
    return {};
  }

  Status<std::string> uninstall_local(const roles::LocalModel& model) override {
    if (!files_) return {};
    return files_->uninstall(model.id);
  }

  bool network_online() override {
    // The hub this process talks to: the public one, or the endpoint it was pointed at.
    auto host = endpoint_host(asr::hub::ClientOptions::from_environment().endpoint);
    // An endpoint that cannot be read, such as one without an http or https prefix, falls back to
    // the default hub host.
    if (!host) return included::probe_online(std::string(included::kHubHost));
    return included::probe_online(host->first, host->second);
  }

  void emit_rows(const std::string& json) override {
    if (hooks_.emit) {
      hooks_.emit(kEvent, json);
    } else {
      log::debug(kTarget, "interface event", {{"event", kEvent}, {"payload", json}});
    }
  }

 private:
  std::shared_ptr<AppState> app_;
  std::shared_ptr<hotkey::HotkeyState> push_to_talk_;
  AppEnvHooks hooks_;
  std::shared_ptr<settings::LocalModelFiles> files_;
};

}  // namespace

std::shared_ptr<settings::LocalModelFiles> local_model_files() { return std::make_shared<HubLocalModelFiles>(); }

std::shared_ptr<included::Env> make_app_env(std::shared_ptr<AppState> app,
                                            std::shared_ptr<hotkey::HotkeyState> push_to_talk, AppEnvHooks hooks,
                                            std::shared_ptr<settings::LocalModelFiles> files) {
  return std::make_shared<AppEnv>(std::move(app), std::move(push_to_talk), std::move(hooks), std::move(files));
}

std::shared_ptr<included::IncludedDownloads> start_included_models(std::shared_ptr<included::Env> env) {
  auto state = std::make_shared<included::IncludedDownloads>();
  included::start_included_downloads(state, env);
  return state;
}

std::optional<std::pair<std::string, uint16_t>> endpoint_host(std::string_view endpoint) {
  uint16_t port = 0;
  if (endpoint.starts_with("https://")) {
    endpoint.remove_prefix(8);
    port = 443;
  } else if (endpoint.starts_with("http://")) {
    endpoint.remove_prefix(7);
    port = 80;
  } else {
    return std::nullopt;
  }
  // The path goes first, because a '@' or ':' inside it would otherwise be taken for the end of
  // the user part or the start of the port.
  endpoint = endpoint.substr(0, endpoint.find_first_of("/?#"));
  if (auto at = endpoint.rfind('@'); at != std::string_view::npos) endpoint.remove_prefix(at + 1);
  std::string_view host = endpoint;
  std::string_view port_text;
  // An IPv6 address has colons of its own, so the port is looked for after the closing bracket:
  // "[::1]:9000" gives "::1" and 9000.
  if (endpoint.starts_with('[')) {  // [v6 address]:port
    auto close = endpoint.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = endpoint.substr(1, close - 1);
    std::string_view rest = endpoint.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port_text = rest.substr(1);
  } else if (auto colon = endpoint.rfind(':'); colon != std::string_view::npos) {
    host = endpoint.substr(0, colon);
    port_text = endpoint.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port_text.empty()) {
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0) return std::nullopt;
  }
  return std::pair<std::string, uint16_t>{std::string(host), port};
}

// The first dictation row that failed or needs space decides. Rows of other roles are skipped, so
// a failed clean-up download alone still gives None.
dravo::hotkey::ModelDownloadTrouble dictation_download_trouble(std::span<const included::IncludedRow> rows) {
  using dravo::hotkey::ModelDownloadTrouble;
  for (const auto& row : rows) {
    if (row.role != roles::ModelRole::Dictation) continue;
    if (row.fetch.kind == included::FetchKind::Failed) return ModelDownloadTrouble::Failed;
    if (row.fetch.kind == included::FetchKind::NeedsSpace) return ModelDownloadTrouble::NeedsSpace;
  }
  return ModelDownloadTrouble::None;
}

}  // namespace dravo::app
