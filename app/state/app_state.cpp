/*
 * Finds the application's folders, loads the settings once at start-up and then serves them to the
 * rest of the program from memory. Readers get copies made under a mutex, while a change travels
 * from the write gate through a guard to the settings file and only then into the live settings.
 * The warnings have mutexes of their own, so reading or setting one does not wait for a settings
 * file write. Logging, the crash hook, path lookup and saving are reached through hooks, which a
 * caller of init can replace.
 */
#include "app/state/app_state.h"

#include <cstdlib>

#include <fmt/format.h>

#include "app/base/app_info.h"
#include "asr/model_roles.h"
#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/crash_report/crash_hook.h"
#include "core/meeting_records/timeline.h"
#include "core/telemetry/logging.h"

namespace dravo::app {
namespace fs = std::filesystem;
using config::AppConfig;

namespace {

constexpr std::string_view kTarget = "dravo_app::settings";

// $XDG_<name> when set to an absolute path, else $HOME/<fallback>.
Result<fs::path, std::string> xdg_dir(const char* variable, const char* fallback) {
  // An empty or relative value counts as unset: XDG_STATE_HOME=state with HOME=/home/u gives
  // /home/u/.local/state.
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Err(std::string("could not resolve the home folder: HOME is not set"));
  return fs::path(home) / fallback;
}

// The dictation model in use: the stored `asr_model` as the dictation role maps it, with
// no default. None until the included-model runner has promoted a model that is
// present, so a dictation is refused before the microphone opens.
std::optional<std::string> dictation_model_in_use(const AppConfig& c, const RoleContext&) {
  namespace roles = asr::model_roles;
  roles::RoleSettings settings;
  settings.dictation_model = c.dictation_model.picked;
  settings.asr_model = c.asr_model;
  const roles::RoleSelection choice = roles::resolve(roles::ModelRole::Dictation, settings, {});
  if (!choice.in_use) return std::nullopt;
  return choice.in_use->id();
}

}  // namespace

Result<AppPaths, std::string> resolve_app_paths() {
  auto state = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!state) return Err(state.error());
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return Err(data.error());
  // With HOME=/home/u and neither variable set, this gives /home/u/.local/state/dravo/logs and
  // /home/u/.local/share/dravo. HOME is not consulted when both variables hold absolute paths.
  return AppPaths{*state / "dravo" / "logs", *data / "dravo"};
}

AppStateHooks default_hooks() {
  AppStateHooks h;
  h.start_logging = [](const fs::path& dir) -> Result<std::shared_ptr<void>, std::string> {
    auto guard = logging::init(dir);
    if (!guard) return Err(guard.error().to_string());
    // The shared_ptr<void> hides the logger's type but keeps its deleter, so resetting log_guard_
    // still destroys the LogWriterGuard properly.
    return std::shared_ptr<void>(std::make_shared<logging::LogWriterGuard>(std::move(*guard)));
  };
  h.install_crash_hook = [](const fs::path& dir, const std::string& build) { crash_report::install(dir, build); };
  h.set_owner_name = [](std::optional<std::string> name) { dravo::meeting::set_owner_name(std::move(name)); };
  h.resolve_dictation_model = dictation_model_in_use;
  h.resolve_paths = resolve_app_paths;
  h.save_file = config::save;
  return h;
}

Result<std::unique_ptr<AppState>, std::string> AppState::init(AppStateHooks hooks) {
  auto paths = hooks.resolve_paths();
  if (!paths) return Err(paths.error());
  if (auto made = create_private_dir(paths->log_dir); !made) return Err(made.error().to_string());
  // Logging starts before the settings are read, so the messages further down have a log to go to.
  // The guard stays in a local until the state exists, and an early return drops it.
  auto guard = hooks.start_logging(paths->log_dir);
  if (!guard) return Err(guard.error());
  AppInfo info = AppInfo::current();
  hooks.install_crash_hook(paths->log_dir / "crashes", fmt::format("{}+{}", info.version, info.git_sha));

  fs::path config_path = paths->data_dir / "config.json";
  // Loading has no error branch here: the result always holds a usable config, and its
  // newer_config and file_unreadable marks later make config_for_write refuse.
  config::LoadedConfig loaded = config::load_or_default(config_path);
  log::info(kTarget, "dravo-app starting", {{"version", info.version}, {"config_path", config_path.string()}});
  auto again = hooks.resolve_paths();
  if (!again) return Err(again.error());
  // Unlike the log folder, a data folder that cannot be created does not stop start-up; the
  // failure is logged and the run goes on.
  if (auto made = create_private_dir(again->data_dir); !made) {
    log::error(kTarget, "could not create the app data folder",
               {{"err", made.error().to_string()}, {"data_dir", again->data_dir.string()}});
  }
  // This has to come before the moves below, which empty both hooks and loaded.config.
  hooks.set_owner_name(loaded.config.user_name);

  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<AppState> state(new AppState());
  state->hooks_ = std::move(hooks);
  state->log_guard_ = std::move(*guard);
  state->newer_config_ = loaded.newer_config;
  state->file_unreadable_ = loaded.file_unreadable;
  state->config_path_ = std::move(config_path);
  state->log_dir_ = paths->log_dir;
  state->config_ = std::move(loaded.config);
  state->config_warning_ = std::move(loaded.warning);
  return state;
}

Result<ConfigWriteGuard, std::string> AppState::config_for_write() {
  // This mark and file_unreadable_ are set in init and not changed afterwards, so they can be read
  // before taking the lock.
  if (newer_config_) {
    log::warn(kTarget,
              "refused a settings write: this session loaded defaults because the on-disk config is from a "
              "newer build, and must not persist them over it",
              {{"err", config::ConfigError::newer(*newer_config_).to_string()}});
    return Err(std::string(kUpdateToChangeSettings));
  }
  if (file_unreadable_) {
    log::warn(kTarget,
              "refused a settings write: this session loaded defaults because the on-disk config could not be "
              "read, and must not write over it",
              {{"config_path", config_path_.string()}});
    return Err(std::string(kUnreadableSettings));
  }
  // The lock moves into the returned guard, so config_mu_ stays held until that guard is
  // destroyed, even after a commit. The mutex is not recursive: a thread that holds a guard must
  // not call config() or another accessor that locks config_mu_.
  std::unique_lock lock(config_mu_);
  // Checked under the lock, so no write that started before the removal closed the
  // gate can land after it.
  if (removing_data_) return Err(std::string(kRemovingData));
  return ConfigWriteGuard(this, std::move(lock));
}

void AppState::close_for_removal() {
  // Waits for a write already in progress to end, since its guard holds the same mutex.
  std::lock_guard lock(config_mu_);
  removing_data_ = true;
}

bool AppState::removing_data() const {
  std::lock_guard lock(config_mu_);
  return removing_data_;
}

const AppConfig& ConfigWriteGuard::current() const { return state_->config_; }

Status<std::string> ConfigWriteGuard::commit(AppConfig updated) {
  // The file is written first, so a failed save returns while the live settings still match what
  // was last loaded or saved.
  if (auto saved = state_->save_config_and_clear_warning(updated); !saved) return saved;
  state_->config_ = std::move(updated);
  return {};
}

Status<std::string> AppState::save_config_and_clear_warning(const AppConfig& updated) {
  // An empty save_file hook falls back to config::save. The gate has already refused when
  // newer_config_ is set, so it is empty here.
  auto saved = hooks_.save_file ? hooks_.save_file(config_path_, updated, newer_config_)
                                : config::save(config_path_, updated, newer_config_);
  if (!saved) {
    if (saved.error().kind == config::ConfigError::Kind::NewerVersion) return Err(std::string(kUpdateToChangeSettings));
    return Err(saved.error().to_string());
  }
  std::lock_guard lock(warning_mu_);
  config_warning_.reset();
  return {};
}

Status<std::string> AppState::update_config(const std::function<void(AppConfig&)>& change) {
  auto guard = config_for_write();
  if (!guard) return Err(guard.error());
  AppConfig copy = guard->current();
  // The callback runs with config_mu_ held and must work only on the copy it is given; reading the
  // settings through AppState from inside it would deadlock.
  change(copy);
  return guard->commit(std::move(copy));
}

Status<std::string> AppState::clear_first_dictation_pending() {
  {
    // The inner block releases config_mu_ before update_config locks it again. A flag already
    // cleared returns success without writing the file.
    std::lock_guard lock(config_mu_);
    if (!config_.first_dictation_pending) return {};
  }
  return update_config([](AppConfig& c) { c.first_dictation_pending = false; });
}

// Copies one piece of the live settings under the config lock.
#define DRAVO_CONFIG_COPY(expr)     \
  std::lock_guard lock(config_mu_); \
  return expr

// The return value is copied before the lock_guard is destroyed, so the copy is complete before a
// writer can get in.
AppConfig AppState::config() const { DRAVO_CONFIG_COPY(config_); }
std::vector<config::InputDeviceEntry> AppState::input_order() const { DRAVO_CONFIG_COPY(config_.input_device_order); }
std::vector<config::InputDeviceEntry> AppState::output_order() const { DRAVO_CONFIG_COPY(config_.output_device_order); }
std::string AppState::dictate_shortcut() const { DRAVO_CONFIG_COPY(config_.dictate_shortcut); }
std::string AppState::meeting_shortcut() const { DRAVO_CONFIG_COPY(config_.meeting_shortcut); }
std::optional<std::string> AppState::repaste_shortcut() const { DRAVO_CONFIG_COPY(config_.repaste_shortcut); }
std::string AppState::markdown_shortcut() const { DRAVO_CONFIG_COPY(config_.markdown_shortcut); }
#undef DRAVO_CONFIG_COPY

normalize::NormalizeStage AppState::normalize_stage() const {
  std::lock_guard lock(config_mu_);
  // Vocabulary and snippets are read under one lock, so both come from the same version of the
  // settings.
  return normalize::NormalizeStage::from_settings(config_.vocabulary, config_.snippets);
}

CleanupSettings AppState::cleanup_settings() const {
  std::lock_guard lock(config_mu_);
  auto r = config::resolution();
  // Until a resolution is available, the default machine profile stands in and large counts as
  // false.
  const config::MachineProfile& profile = r ? *r->profile : config::default_machine_profile();
  return CleanupSettings{
      config_.cleanup_vocabulary,
      config_.cleanup_primary_model,
      config_.cleanup_custom_prompt,
      config_.cleanup_fallback_model,
      config::cleanup_model_in_force(profile, r && r->large, config_.local_cleanup_size),
      config_.cleanup_primary_provider,
      profile.tier,
      config_.cleanup_fallback_provider,
  };
}

std::optional<std::string> AppState::asr_model() const {
  std::lock_guard lock(config_mu_);
  auto r = config::resolution();
  RoleContext context{std::nullopt, r ? r->profile : &config::default_machine_profile(), r && r->large};
  // The hook runs with config_mu_ held, so a replacement must use the config it is passed and not
  // call back into the accessors.
  return hooks_.resolve_dictation_model(config_, context);
}

void AppState::set_owner_name(std::optional<std::string> name) const {
  if (hooks_.set_owner_name) hooks_.set_owner_name(std::move(name));
}

std::optional<std::string> AppState::config_warning() const {
  std::lock_guard lock(warning_mu_);
  return config_warning_;
}

void AppState::dismiss_config_warning() {
  std::lock_guard lock(warning_mu_);
  config_warning_.reset();
}

std::optional<std::string> AppState::push_to_talk_warning() const { return push_to_talk_warning_full().message; }

PushToTalkWarning AppState::push_to_talk_warning_full() const {
  std::lock_guard lock(push_to_talk_mu_);
  return push_to_talk_warning_;
}

void AppState::set_push_to_talk_warning(uint8_t kind, std::optional<std::string> message) {
  std::lock_guard lock(push_to_talk_mu_);
  // Kind and message are replaced together, so a reader cannot pair an old kind with a new
  // message. A message of none clears the warning.
  push_to_talk_warning_ = PushToTalkWarning{kind, std::move(message)};
}

DesktopKeys AppState::desktop_keys() const {
  std::lock_guard lock(push_to_talk_mu_);
  return desktop_keys_;
}

void AppState::set_desktop_keys(DesktopKeys keys) {
  std::lock_guard lock(push_to_talk_mu_);
  desktop_keys_ = std::move(keys);
}

std::optional<std::string> AppState::history_store_warning() const {
  std::lock_guard lock(history_mu_);
  return history_store_warning_;
}

void AppState::set_history_store_warning(std::optional<std::string> warning) {
  std::lock_guard lock(history_mu_);
  history_store_warning_ = std::move(warning);
}

void emit_settings_changed(SettingsEvents& events) {
  (void)events.emit("settings-changed");
  events.publish_attention_soon();
}

// Without a state this answers the defaults, while config_snapshot answers none, for callers that
// must tell the two cases apart.
AppConfig current_config(const AppState* state) { return state ? state->config() : AppConfig::defaults(); }

std::optional<AppConfig> config_snapshot(const AppState* state) {
  if (!state) return std::nullopt;
  return state->config();
}

bool local_cleanup_in_use(const AppState* state) {
  if (!state) return false;
  if (state->config().cleanup_mode == config::CleanupMode::Local) return true;
  // Markdown counts as use of local cleanup whatever the cleanup mode: with a mode other than
  // Local and markdown_enabled true, the answer is true.
  return state->config().markdown_enabled;
}

}  // namespace dravo::app
