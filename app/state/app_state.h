// AppState: the one object through which the running application reads and changes
// its settings.
//
// Built once at start-up by `AppState::init` (which also starts logging and the crash
// hook), then shared for the whole run. Every settings change goes through one gate,
// `config_for_write`, and one save, `ConfigWriteGuard::commit`: the config mutex is
// held for the whole change, file write included, so writes are serialised. Every
// accessor copies under its lock and releases it before returning. Safe for concurrent
// use. Lock order: config before config_warning and before the profile resolution.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/config/local_model_choice.h"
#include "core/normalize/stage.h"

namespace dravo::app {

// The folders the application keeps its logs and data in.
struct AppPaths {
  std::filesystem::path log_dir;   // $XDG_STATE_HOME/dravo/logs
  std::filesystem::path data_dir;  // $XDG_DATA_HOME/dravo
};
Result<AppPaths, std::string> resolve_app_paths();

// What the dictation role resolves against besides the settings.
struct RoleContext {
  std::optional<uint32_t> memory_gib;  // none when the machine facts were not read yet
  const config::MachineProfile* profile;
  bool large;
};

// The neighbours that start-up and the accessors reach; `default_hooks()` fills each
// with the working form this build has.
struct AppStateHooks {
  // Starts the process-wide logger; the returned guard lives as long as the state.
  std::function<Result<std::shared_ptr<void>, std::string>(const std::filesystem::path& log_dir)> start_logging;
  std::function<void(const std::filesystem::path& crash_dir, const std::string& release)> install_crash_hook;
  // Labels the microphone speaker in transcripts ("Me" when none).
  std::function<void(std::optional<std::string>)> set_owner_name;
  // The dictation model in use by the settings, or none.
  std::function<std::optional<std::string>(const config::AppConfig&, const RoleContext&)> resolve_dictation_model;
  std::function<Result<AppPaths, std::string>()> resolve_paths;
  // Writes the settings file (config::save); tests put a failing disk here.
  std::function<Status<config::ConfigError>(const std::filesystem::path&, const config::AppConfig&,
                                            const std::optional<config::NewerVersion>&)>
      save_file;
};
AppStateHooks default_hooks();

// The shortcut problem shown in settings. kind 0: the dictate binding failed;
// 1: the hold-to-talk key failed to register.
struct PushToTalkWarning {
  uint8_t kind = 0;
  std::optional<std::string> message;
};

// How the dictation keys reach Dravo in this session, for the pages' words. route:
// "own" (the X display: Dravo's own keys), "xwayland_only" (a Wayland desktop without a
// shortcut portal, or one that bound nothing: the keys reach X11 windows only),
// "portal" (the desktop's shortcut portal), "commands" (the compositor's bindings of
// dravo-app --ptt). The triggers are the desktop's words for the keys its portal bound.
struct DesktopKeys {
  std::string route = "own";
  std::string desktop;  // "kde", "gnome", "sway", or empty for another desktop
  std::optional<std::string> hold_trigger;
  std::optional<std::string> dictate_trigger;
  std::optional<std::string> cancel_trigger;
};

struct CleanupSettings {
  std::vector<std::string> cleanup_vocabulary;
  std::string primary_model;
  std::optional<std::string> custom_prompt;
  std::optional<std::string> fallback_model;
  config::LocalModelChoice local_model;
  config::CleanupProvider primary_provider;
  config::ProfileTier profile_tier;
  std::optional<config::CleanupProvider> fallback_provider;
};

class AppState;

// Exclusive hold on the live settings for one change; dropping it without commit
// leaves settings and file as they were.
class ConfigWriteGuard {
 public:
  const config::AppConfig& current() const;
  // Saves `updated`, clears the load warning and makes it live; on failure nothing
  // changes and the text says why.
  Status<std::string> commit(config::AppConfig updated);

 private:
  friend class AppState;
  ConfigWriteGuard(AppState* state, std::unique_lock<std::mutex> lock) : state_(state), lock_(std::move(lock)) {}
  AppState* state_;
  std::unique_lock<std::mutex> lock_;
};

class AppState {
 public:
  static Result<std::unique_ptr<AppState>, std::string> init(AppStateHooks hooks = default_hooks());

  // The write gate: refused while this run is on defaults over a file it must not
  // replace (a newer build's file, or one it could not read).
  Result<ConfigWriteGuard, std::string> config_for_write();
  // The whole write transaction: gate, change a copy, save, make it live.
  Status<std::string> update_config(const std::function<void(config::AppConfig&)>& change);
  Status<std::string> clear_first_dictation_pending();

  config::AppConfig config() const;
  std::vector<config::InputDeviceEntry> input_order() const;
  std::vector<config::InputDeviceEntry> output_order() const;
  std::string dictate_shortcut() const;
  std::string meeting_shortcut() const;
  std::optional<std::string> repaste_shortcut() const;
  std::string markdown_shortcut() const;
  // A normalisation stage built from the user's vocabulary and snippets.
  normalize::NormalizeStage normalize_stage() const;
  CleanupSettings cleanup_settings() const;
  // The dictation model in use (the dictation role's `in_use`); none until a present
  // model was promoted, or when the stored id is unknown or disabled.
  std::optional<std::string> asr_model() const;
  // Labels the microphone speaker of meetings from now on ("Me" when none).
  void set_owner_name(std::optional<std::string> name) const;

  std::optional<std::string> config_warning() const;
  void dismiss_config_warning();
  std::optional<std::string> push_to_talk_warning() const;
  PushToTalkWarning push_to_talk_warning_full() const;
  void set_push_to_talk_warning(uint8_t kind, std::optional<std::string> message);
  DesktopKeys desktop_keys() const;
  void set_desktop_keys(DesktopKeys keys);
  std::optional<std::string> history_store_warning() const;
  void set_history_store_warning(std::optional<std::string> warning);
  // Serialises own-server key operations; `key_lost` is set when a key could not
  // be restored after a failed save.
  struct OwnServerKeyLock {
    std::unique_lock<std::mutex> lock;
    bool& key_lost;
  };
  OwnServerKeyLock lock_own_server_key() { return {std::unique_lock(own_server_mu_), own_server_key_lost_}; }

  // From the removal of all data on, every settings write is refused, so nothing
  // writes config.json again before the quit.
  void close_for_removal();
  // Whether the removal has begun: nothing may write into the data folder any more.
  bool removing_data() const;

  // At exit: stops the log writer once the lines already queued are in the file.
  void shut_down_logging() { log_guard_.reset(); }

  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& log_dir() const { return log_dir_; }
  const std::optional<config::NewerVersion>& newer_config() const { return newer_config_; }

 private:
  friend class ConfigWriteGuard;
  AppState() = default;
  Status<std::string> save_config_and_clear_warning(const config::AppConfig& updated);

  AppStateHooks hooks_;
  std::shared_ptr<void> log_guard_;
  std::optional<config::NewerVersion> newer_config_;
  bool file_unreadable_ = false;
  std::filesystem::path config_path_;
  std::filesystem::path log_dir_;
  mutable std::mutex config_mu_;
  config::AppConfig config_;
  mutable std::mutex warning_mu_;
  std::optional<std::string> config_warning_;
  mutable std::mutex push_to_talk_mu_;
  PushToTalkWarning push_to_talk_warning_;
  DesktopKeys desktop_keys_;  // under push_to_talk_mu_
  mutable std::mutex history_mu_;
  std::optional<std::string> history_store_warning_;
  bool removing_data_ = false;  // under config_mu_
  std::mutex own_server_mu_;
  bool own_server_key_lost_ = false;
};

// The "settings-changed" announcement and the attention recompute that follows it.
class SettingsEvents {
 public:
  virtual ~SettingsEvents() = default;
  virtual bool emit(std::string_view event) = 0;  // null payload; a failure is ignored
  virtual void publish_attention_soon() = 0;
};
void emit_settings_changed(SettingsEvents& events);

// Reads for callers that may run before the state is managed (state == nullptr).
config::AppConfig current_config(const AppState* state);
std::optional<config::AppConfig> config_snapshot(const AppState* state);
bool local_cleanup_in_use(const AppState* state);

// The text a refused write answers while a newer build's file is on disk.
inline constexpr std::string_view kUpdateToChangeSettings = "Update Dravo to change settings.";
inline constexpr std::string_view kRemovingData = "Dravo is removing your data.";
inline constexpr std::string_view kUnreadableSettings =
    "Dravo could not read its settings file. Fix the file's permissions and restart Dravo to change settings.";

}  // namespace dravo::app
