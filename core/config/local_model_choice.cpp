/*
 * Holds the table of machine profiles, the words for the enums and the process-wide profile
 * resolution, and picks the clean-up model from them. The overload without a profile takes profile
 * and large flag from the current resolution under a shared lock, then leaves the choice to the
 * overload that works on plain arguments.
 */
#include "core/config/local_model_choice.h"

#include <mutex>
#include <shared_mutex>

namespace dravo::config {
namespace {

constexpr LocalModelSpec kOrvilSmall{"orvil-0-8b-q4-k-m", "Orvil 0.8B (Q4_K_M)"};
constexpr LocalModelSpec kOrvil2b{"orvil-2b-q4-k-m", "Orvil 2B (Q4_K_M)"};
constexpr LocalModelSpec kQwen4b{"qwen3-5-4b-q4-k-m", "Qwen3.5 4B (Q4_K_M)"};
constexpr LocalModelSpec kGemma{"gemma-4-e4b-it-qat-ud-q4-k-xl", "Gemma 4 E4B QAT (UD-Q4_K_XL)"};

// Indexed by ProfileTier, so the rows must keep the order Low, Base, Gpu. An empty second member
// means the profile offers no large model.
const MachineProfile kProfiles[] = {
    {{kOrvilSmall, PromptVersion::CleanupV3, PromptVersion::MarkdownV1}, std::nullopt, kQwen4b, ProfileTier::Low},
    {{kOrvil2b, PromptVersion::CleanupV3, PromptVersion::MarkdownV1}, std::nullopt, kQwen4b, ProfileTier::Base},
    {{kOrvil2b, PromptVersion::CleanupV3, PromptVersion::MarkdownV1},
     LocalModelChoice{kGemma, PromptVersion::CleanupV4, PromptVersion::MarkdownV1},
     kGemma,
     ProfileTier::Gpu},
};

std::shared_mutex g_mu;
std::optional<ProfileResolution> g_resolution;

}  // namespace

std::string_view prompt_version_word(PromptVersion v) {
  // Indexed by the enumerator's value: a new enumerator needs its word at the same position.
  constexpr std::string_view kWords[] = {"cleanup/v1", "cleanup/v2", "cleanup/v3", "cleanup/v4", "markdown/v1"};
  return kWords[static_cast<uint8_t>(v)];
}

std::string_view profile_tier_word(ProfileTier t) {
  constexpr std::string_view kWords[] = {"low", "base", "gpu"};
  return kWords[static_cast<uint8_t>(t)];
}

std::string_view local_backend_word(LocalBackend b) {
  constexpr std::string_view kWords[] = {"cpu", "vulkan", "metal", "cuda", "rocm"};
  return kWords[static_cast<uint8_t>(b)];
}

const MachineProfile& machine_profile(ProfileTier tier) { return kProfiles[static_cast<uint8_t>(tier)]; }

std::optional<ProfileResolution> resolution() {
  std::shared_lock lock(g_mu);
  return g_resolution;
}

void set_resolution(std::optional<ProfileResolution> r) {
  std::unique_lock lock(g_mu);
  g_resolution = std::move(r);
}

// Returns a reference into the given profile, which must outlive its use. On the Low tier a
// configured Large finds no large choice, falls through both checks and gives the small model.
const LocalModelChoice& cleanup_model_in_force(const MachineProfile& profile, bool large,
                                               std::optional<LocalCleanupSize> configured) {
  if (configured == LocalCleanupSize::Small) return profile.small;
  if (configured == LocalCleanupSize::Large && profile.large) return *profile.large;
  if (large && profile.large) return *profile.large;
  return profile.small;
}

LocalModelChoice cleanup_model_in_force(std::optional<LocalCleanupSize> configured) {
  const MachineProfile* profile = &default_machine_profile();
  bool large = false;
  {
    // Only the pointer and the flag are copied under the lock. The profile is read after it is
    // released, so a resolution must point to a profile that stays alive, as those from
    // machine_profile do.
    std::shared_lock lock(g_mu);
    if (g_resolution) {
      profile = g_resolution->profile;
      large = g_resolution->large;
    }
  }
  return cleanup_model_in_force(*profile, large, configured);
}

}  // namespace dravo::config
