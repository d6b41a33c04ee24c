// Model roles: which model each of the four roles (dictation speech, meeting speech,
// clean-up, meeting notes) wants and uses, which models are offered for it, how a model
// is labelled, which models earlier versions used, and what must stay on disk.
//
// The settings and the local-model profile arrive as small views filled by the
// application. Every function is pure, total and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asr/registry.h"

namespace dravo::asr::model_roles {

enum class ModelRole : uint8_t { Dictation = 0, MeetingSpeech = 1, Cleanup = 2, MeetingNotes = 3 };
inline constexpr ModelRole kRoles[] = {ModelRole::Dictation, ModelRole::MeetingSpeech, ModelRole::Cleanup,
                                       ModelRole::MeetingNotes};
// "dictation", "meeting_speech", "cleanup", "meeting_notes".
std::string_view to_string(ModelRole role);

// A local language model of the catalogue: its id and its download artifact's facts.
struct LocalModel {
  std::string id;
  std::string repo;
  std::string file;
  uint64_t size_bytes = 0;
  std::string sha256;
  bool enabled = true;
  bool operator==(const LocalModel&) const = default;
};

// A recognition model (a registry row) or a local language model.
class ModelRef {
 public:
  static ModelRef recognition(const AsrModelSpec& row) { return ModelRef(&row, std::nullopt); }
  static ModelRef local(LocalModel model) { return ModelRef(nullptr, std::move(model)); }

  bool is_recognition() const { return row_ != nullptr; }
  const AsrModelSpec* row() const { return row_; }
  const LocalModel* local_model() const { return local_ ? &*local_ : nullptr; }
  const std::string& id() const { return row_ ? row_->id : local_->id; }
  // The repository of a recognition model with a Hugging Face source.
  std::optional<std::string> repository() const;
  bool operator==(const ModelRef& o) const { return id() == o.id() && is_recognition() == o.is_recognition(); }

 private:
  ModelRef(const AsrModelSpec* row, std::optional<LocalModel> local) : row_(row), local_(std::move(local)) {}
  const AsrModelSpec* row_;
  std::optional<LocalModel> local_;
};

enum class Unavailable : uint8_t { NotEnoughMemory = 0, NotInThisBuild = 1 };
std::string_view to_string(Unavailable reason);  // "not_enough_memory", "not_in_this_build"

struct RoleSelection {
  std::optional<ModelRef> wanted;
  Unavailable reason = Unavailable::NotInThisBuild;  // meaningful when `wanted` is absent
  std::optional<ModelRef> in_use;
  bool automatic = true;
  ModelRole role = ModelRole::Dictation;
};

enum class CleanupSize : uint8_t { Small, Large };

// The settings the roles read.
struct RoleSettings {
  std::optional<std::string> dictation_model;
  std::optional<std::string> asr_model;
  std::optional<CleanupSize> local_cleanup_size;
};

// The machine's local-model profile as the roles read it.
struct LocalModelProfile {
  std::optional<double> memory_gb;
  std::optional<LocalModel> small;
  std::optional<LocalModel> large;
  bool large_is_default = false;
  std::optional<LocalModel> notes;
  bool notes_available = false;
  // The clean-up options, small first, then large when the machine has one.
  std::vector<LocalModel> sizes() const;
};

RoleSelection resolve(ModelRole role, const RoleSettings& settings, const LocalModelProfile& profile);
// One selection per role, in role order.
std::vector<RoleSelection> plan(const RoleSettings& settings, const LocalModelProfile& profile);
std::vector<ModelRef> offered(ModelRole role, const LocalModelProfile& profile);
std::string label(ModelRole role, const ModelRef& model);
// Sets `asr_model` to the planned dictation model `id` when it is not in use yet;
// whether the settings changed (the caller saves them).
bool promote_dictation(RoleSettings& settings, std::string_view id, const LocalModelProfile& profile);
// Models earlier versions used for a role, looked up in the registry or in `catalogue`
// (the local model catalogue); ids found in neither are skipped.
std::vector<std::pair<ModelRole, ModelRef>> former_models(std::span<const LocalModel> catalogue);
// Whether the model must stay on disk: some role wants, uses or offers it, or it
// shares a repository with such a model.
bool keeps(const ModelRef& model, const RoleSettings& settings, const LocalModelProfile& profile);

}  // namespace dravo::asr::model_roles
