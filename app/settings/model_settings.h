// The settings side of the models page: choosing the dictation speech model, the rows
// of the speech and clean-up model lists, which size a clean-up model is on this
// computer, removing a downloaded clean-up model, and the voice auto-stop switch.
//
// The local model runtime (its catalogue, cache and removal) is reached through
// `LocalModelFiles`; without one this build knows no local model files, as the
// included-model runner does. Every write goes through the settings state's gate and
// save, so the live settings never hold a value that was not saved. Safe from any
// thread; the removal runs with no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engines/engine_residency.h"
#include "app/state/app_state.h"
#include "asr/model_roles.h"
#include "core/base/result.h"
#include "core/config/local_model_choice.h"

namespace dravo::app::settings {

inline constexpr std::string_view kRecommendedAsrModel = "nemotron-speech-streaming-en-0.6b";
inline constexpr std::string_view kSizeNotOffered = "This size is not available on this computer.";
inline constexpr std::string_view kKeptByPlan = "Dravo keeps this model.";
inline constexpr std::string_view kRemovalFailed = "Could not remove this model; try again.";

// What the clean-up list shows of a local model besides its id.
struct LocalModelFacts {
  std::string display_name;
  std::string license;
  uint64_t download_bytes = 0;
  std::optional<uint32_t> gpu_mb;
  std::optional<uint32_t> cpu_mb;
};

// The local model runtime's files, as the model settings reach them.
class LocalModelFiles {
 public:
  virtual ~LocalModelFiles() = default;
  // The planner's form of the model (repository, file, size, digest); none when the
  // catalogue does not know the id.
  virtual std::optional<asr::model_roles::LocalModel> model(std::string_view id) = 0;
  virtual std::optional<LocalModelFacts> facts(std::string_view id) = 0;
  virtual bool is_cached(std::string_view id) = 0;
  virtual std::optional<uint64_t> cached_size_bytes(std::string_view id) = 0;
  // Removes the model from the cache; the failure's reason word.
  virtual Status<std::string> uninstall(std::string_view id) = 0;
};

// The planner's inputs. The resolution in force, ("base", no large flag) before one.
RoleContext role_context();
asr::model_roles::RoleSettings role_settings(const config::AppConfig& c);
// The machine profile as the planner reads it: memory, and the profile's local models
// that `files` knows (none without it).
asr::model_roles::LocalModelProfile role_profile(const RoleContext& context, LocalModelFiles* files);

// The refusal for an id that `offered` does not hold: the two known ids are "not yet
// available for selection", any other id "is not a known ASR model id".
Status<std::string> check_offered(const std::vector<asr::model_roles::ModelRef>& offered, std::string_view id);

// Chooses the dictation model: `dictation_model` follows the release for the
// recommended model and is picked otherwise; `asr_model` becomes the id only when its
// files are already on disk.
Status<std::string> apply_asr_model(AppState& state, std::string_view id, bool on_disk, LocalModelFiles* files);

struct AsrModelInfo {
  std::string id;
  std::string engine;  // "parakeet", "parakeet-tdt", "nemotron-streaming"
  bool installed = false;
  bool is_streaming = false;
  std::string display_name;
  std::string language;
  std::string hosting;  // "hub_download" or "manual_artifact"
  std::optional<uint64_t> size_bytes;
  bool recommended = false;
  bool wanted = false;
  std::optional<std::string> engine_state;  // "loading", "ready": the dictation engine of this model
};
std::string_view engine_label(asr::EngineKind kind);
// `residency` (may be null) tells which model's dictation engine is loading or loaded.
std::vector<AsrModelInfo> asr_model_infos(const std::vector<asr::model_roles::ModelRef>& offered,
                                          std::string_view recommended, const std::optional<std::string>& wanted,
                                          const engines::EngineResidency* residency = nullptr);
// The rows as the interface reads them (camelCase keys, in field order).
std::string asr_model_infos_json(const std::vector<AsrModelInfo>& rows);

struct LocalBackendFacts {
  config::LocalBackend backend = config::LocalBackend::Cpu;
  std::optional<std::string> device;
  std::optional<uint64_t> device_total_mib;
};

struct LocalCleanupInfo {
  config::LocalCleanupSize size = config::LocalCleanupSize::Small;
  bool recommended = false;
  std::string model_id;
  std::string display_name;
  std::string license;
  uint64_t download_bytes = 0;
  bool installed = false;
  std::optional<uint64_t> installed_bytes;
  std::optional<uint32_t> gpu_mb;
  std::optional<uint32_t> cpu_mb;
  std::optional<LocalBackendFacts> backend;  // when the caller passed a probed backend
  bool runtime_installed = false;
  bool included = false;
  bool in_use = false;
};
std::vector<LocalCleanupInfo> cleanup_infos(const config::AppConfig& settings, const RoleContext& context,
                                            const std::optional<LocalBackendFacts>& probed, bool runtime_installed,
                                            bool in_use, LocalModelFiles* files);

// The size and choice under which `profile` offers the model `id`.
Result<std::pair<config::LocalCleanupSize, config::LocalModelChoice>, std::string> size_on_this_machine(
    const config::MachineProfile& profile, std::string_view id);

// Removes a downloaded clean-up model the plan does not keep (a model can be kept as
// another role's, such as the meeting-notes model).
Status<std::string> uninstall_local_model(AppState& state, std::string_view id, LocalModelFiles* files);
// The same against a given role context instead of the one in force.
Status<std::string> uninstall_local_model(AppState& state, std::string_view id, LocalModelFiles* files,
                                          const RoleContext& context);

Status<std::string> apply_vad_auto_stop_enabled(AppState& state, bool enabled);

}  // namespace dravo::app::settings
