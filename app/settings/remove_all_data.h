// Removal of everything Dravo keeps on this computer: the data folder (settings,
// history, meetings, local models), the downloaded speech models, every secret in the
// key ring, the autostart entry and, last, the log folder.
//
// No step stops early: each failure is logged and noted in the answer's list of what
// stayed, so the page can say what is left. Blocking; runs on the removal command's
// thread after the work that writes into these folders has stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/state/app_state.h"
#include "core/config/key_store.h"

namespace dravo::app::settings {

struct WipeTargets {
  std::filesystem::path config_file;
  std::filesystem::path log_dir;
  std::filesystem::path data_dir;
  std::filesystem::path meetings_base;  // holds the "meetings" folder
};

// Bytes freed and what stayed: paths, model ids and key-ring slots.
struct RemovalOutcome {
  uint64_t freed_bytes = 0;
  std::vector<std::string> not_removed;
};

// The deletions of the wipe; a test replaces them to make one fail.
class WipeFileSystem {
 public:
  virtual ~WipeFileSystem() = default;
  virtual std::error_code remove_file(const std::filesystem::path& path);
  virtual std::error_code remove_tree(const std::filesystem::path& path);
};

// The downloaded speech models: size before removal (none when unknown) and removal.
class SpeechModelCache {
 public:
  virtual ~SpeechModelCache() = default;
  virtual std::optional<uint64_t> cached_size(std::string_view model_id) = 0;
  virtual Status<std::string> uninstall(std::string_view model_id) = 0;
};
std::unique_ptr<SpeechModelCache> hub_speech_model_cache();

// The removed speech models, in order.
inline constexpr std::string_view kRemovedSpeechModels[] = {"parakeet-tdt-0.6b-v3-int8-prs",
                                                            "nemotron-speech-streaming-en-0.6b"};

// Sizes as `lstat` reports them: links count their own size, never their target's.
uint64_t tree_size(const std::filesystem::path& path);

// The data folder, meeting stores and settings file; the log folder is left for the end.
void wipe_local_surfaces(const WipeTargets& targets, WipeFileSystem& fs, RemovalOutcome& out);
// A model that fails to go counts 0; one never fetched is not listed as left.
void remove_all_asr_model_caches(SpeechModelCache& cache, RemovalOutcome& out);
// The downloaded local language models, by the same rules; the cache of the hub holds
// them beside the speech models.
class LocalModelCache : public SpeechModelCache {};
std::unique_ptr<LocalModelCache> hub_local_model_cache();
void remove_all_local_llm_model_caches(SpeechModelCache& cache, RemovalOutcome& out);
// Every secret slot in order; one failing slot does not stop the others.
void clear_all_stored_keys(config::KeyStore& keys, RemovalOutcome& out);

struct RemovalParts {
  WipeTargets targets;
  std::optional<std::filesystem::path> autostart_entry;  // the shell's LaunchAtLogin entry
  WipeFileSystem& fs;
  SpeechModelCache& speech_models;
  config::KeyStore& keys;
  SpeechModelCache* local_models = nullptr;  // none: no local model is removed
};

// The whole removal after the running work has stopped: closes the settings gate
// ("Dravo is removing your data."), wipes, logs the closing line (WARN when anything
// stayed), stops logging and removes the log folder (and its parent when empty).
RemovalOutcome remove_all_data_files(AppState& state, const RemovalParts& parts);

// The targets of this run's folders.
WipeTargets wipe_targets(const AppState& state);

}  // namespace dravo::app::settings
