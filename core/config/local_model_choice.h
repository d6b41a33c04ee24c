// The local language models: the three machine profiles, the process-wide profile
// resolution, and the rule that picks the clean-up model in force.
//
// Profiles are immutable statics. `resolution()` and `set_resolution()` go through one
// reader-writer lock held only to copy or swap the value; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/enums.h"

namespace dravo::config {

enum class PromptVersion : uint8_t { CleanupV1, CleanupV2, CleanupV3, CleanupV4, MarkdownV1 };
std::string_view prompt_version_word(PromptVersion v);  // "cleanup/v3", "markdown/v1"...

enum class ProfileTier : uint8_t { Low, Base, Gpu };
std::string_view profile_tier_word(ProfileTier t);  // "low", "base", "gpu"

enum class LocalBackend : uint8_t { Cpu, Vulkan, Metal, Cuda, Rocm };
std::string_view local_backend_word(LocalBackend b);
inline bool has_gpu(LocalBackend b) { return b != LocalBackend::Cpu; }

// The part of a local model record the settings need; the model runtime owns the rest.
struct LocalModelSpec {
  std::string_view id;
  std::string_view display_name;
  bool operator==(const LocalModelSpec&) const = default;
};

struct LocalModelChoice {
  LocalModelSpec model;
  PromptVersion cleanup_prompt;
  PromptVersion markdown_prompt;
  bool operator==(const LocalModelChoice&) const = default;
};

struct MachineProfile {
  LocalModelChoice small;
  std::optional<LocalModelChoice> large;
  LocalModelSpec notes;
  ProfileTier tier;
  bool operator==(const MachineProfile&) const = default;
};

const MachineProfile& machine_profile(ProfileTier tier);
// The profile readers take when nothing is resolved yet.
inline const MachineProfile& default_machine_profile() { return machine_profile(ProfileTier::Base); }

struct ProfileResolution {
  std::optional<uint64_t> device_total_mib;
  std::optional<std::string> device;
  LocalBackend backend = LocalBackend::Cpu;
  const MachineProfile* profile = &default_machine_profile();
  bool large = false;                              // the large model is this computer's default clean-up size
  ProfileTier hardware_class = ProfileTier::Base;  // before speed-check verdicts
};

// The resolution in force, or none before the machine profile has been decided.
std::optional<ProfileResolution> resolution();
void set_resolution(std::optional<ProfileResolution> r);

// The clean-up model in force: a configured size the profile offers, else the large
// choice when the large flag is set and offered, else the small one.
const LocalModelChoice& cleanup_model_in_force(const MachineProfile& profile, bool large,
                                               std::optional<LocalCleanupSize> configured);
// The same over the current resolution ("base", no large flag, when unresolved).
LocalModelChoice cleanup_model_in_force(std::optional<LocalCleanupSize> configured);

}  // namespace dravo::config
