/*
 * Drives the clean-up model choice through the process-wide resolution, first with none set and
 * then once for each tier, flag and configured size in a table.
 */
#include "core/config/local_model_choice.h"

#include <gtest/gtest.h>

namespace dravo::config {
namespace {

TEST(CleanupModelInForce, FollowsConfiguredSizeThenLargeFlag) {
  // Starts from a known state, since the resolution is shared by the whole process. Unresolved
  // means the Base profile, which has no large model, so even Large gives the 2B one.
  set_resolution(std::nullopt);
  LocalModelChoice unresolved = cleanup_model_in_force(LocalCleanupSize::Large);
  EXPECT_EQ(unresolved.model.id, "orvil-2b-q4-k-m");
  EXPECT_EQ(unresolved.cleanup_prompt, PromptVersion::CleanupV3);

  struct Case {
    ProfileTier tier;
    bool large;
    std::optional<LocalCleanupSize> configured;
    std::string_view model;
    PromptVersion prompt;
  };
  // On Gpu a configured size beats the flag in both directions, and the flag decides when none is
  // configured. Low and Base stay small whatever is asked.
  const Case cases[] = {
      {ProfileTier::Gpu, true, std::nullopt, "gemma-4-e4b-it-qat-ud-q4-k-xl", PromptVersion::CleanupV4},
      {ProfileTier::Gpu, true, LocalCleanupSize::Small, "orvil-2b-q4-k-m", PromptVersion::CleanupV3},
      {ProfileTier::Gpu, false, LocalCleanupSize::Large, "gemma-4-e4b-it-qat-ud-q4-k-xl", PromptVersion::CleanupV4},
      {ProfileTier::Gpu, false, std::nullopt, "orvil-2b-q4-k-m", PromptVersion::CleanupV3},
      {ProfileTier::Low, true, LocalCleanupSize::Large, "orvil-0-8b-q4-k-m", PromptVersion::CleanupV3},
      {ProfileTier::Base, false, LocalCleanupSize::Large, "orvil-2b-q4-k-m", PromptVersion::CleanupV3},
  };
  for (const Case& c : cases) {
    ProfileResolution r;
    r.profile = &machine_profile(c.tier);
    r.large = c.large;
    set_resolution(r);
    LocalModelChoice got = cleanup_model_in_force(c.configured);
    EXPECT_EQ(got.model.id, c.model) << profile_tier_word(c.tier);
    EXPECT_EQ(got.cleanup_prompt, c.prompt);
    EXPECT_EQ(got.markdown_prompt, PromptVersion::MarkdownV1);
  }
  // Leaves no resolution behind for tests that run later in the same process.
  set_resolution(std::nullopt);
}

}  // namespace
}  // namespace dravo::config
