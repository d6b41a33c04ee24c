#include "core/llm/local_runtime/backend.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm {
namespace {

TEST(BackendListing, DeviceNamesChooseTheFamilyAndTheFirstKnownLineWins) {
  struct Case {
    std::string listing;
    BackendProbe probe;
  };
  // Each listing stands beside its whole expected probe, so a missing name or size is checked as
  // well as a present one. The "+512" case shows that a leading plus is accepted, while "-5"
  // leaves the description uncut and the size unset.
  const Case cases[] = {
      {"Available devices:\n  MTL0: Apple M2 Pro (21845 MiB, 20000 MiB free)\n",
       {ComputeBackend::Metal, "Apple M2 Pro", 21845}},
      {"  CUDA0: NVIDIA RTX 4090 (24000 MiB, 23000 MiB free)", {ComputeBackend::Cuda, "NVIDIA RTX 4090", 24000}},
      {"ROCm1: Radeon (16 MiB)", {ComputeBackend::Rocm, "Radeon", 16}},
      {"HIP0: Radeon Pro", {ComputeBackend::Rocm, "Radeon Pro", std::nullopt}},
      {"Vulkan0: Some GPU (+512 MiB, 1 MiB free)\nCUDA0: later (1 MiB)", {ComputeBackend::Vulkan, "Some GPU", 512}},
      {"Metal0: skipped\nCPU: none\nAvailable devices: none\nVulkan0: (100 MiB)",
       {ComputeBackend::Vulkan, std::nullopt, 100}},
      {"Two words0: skipped\nCUDA: letters only\nCUDA0x: letters after digits", {}},
      {"CUDA0: Card (lots MiB)", {ComputeBackend::Cuda, "Card (lots MiB)", std::nullopt}},
      {"CUDA0: Card (-5 MiB)", {ComputeBackend::Cuda, "Card (-5 MiB)", std::nullopt}},
      {"CUDA0:", {ComputeBackend::Cuda, std::nullopt, std::nullopt}},
      {"Available devices:\n  (none)\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_listing(c.listing), c.probe) << c.listing;
}

TEST(BackendListing, ReadsBothStreamsOfTheServer) {
  ::setenv("DRAVO_STANDIN_DEVICES", "gpu", 1);
  // The variable is set only around the run and removed before the assertions, since a failing
  // ASSERT leaves the test at once and would let the value reach later tests.
  const auto listing = list_devices(DRAVO_LLM_STANDIN);
  ::unsetenv("DRAVO_STANDIN_DEVICES");
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(parse_device_listing(*listing), (BackendProbe{ComputeBackend::Vulkan, "Stand-in GPU", 8192}));
}

TEST(BackendListing, AServerThatDoesNotExitIsKilledAtTheLimit) {
  ::setenv("DRAVO_STANDIN_DEVICES", "slow", 1);
  // A limit of 300 ms replaces the 20 s default, so the test does not have to wait that long.
  const auto listing = list_devices(DRAVO_LLM_STANDIN, std::chrono::milliseconds(300));
  ::unsetenv("DRAVO_STANDIN_DEVICES");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(listing.error().message, "timed out after 300ms");
  EXPECT_EQ(short_duration(std::chrono::seconds(20)), "20s");
  EXPECT_EQ(short_duration(std::chrono::milliseconds(1500)), "1.5s");
}

TEST(BackendProbeTest, AServerThatCannotStartFallsBackToTheCpuOnceAndIsCached) {
  testing::TempDir dir;
  log::ScopedCapture capture;
  // The path lies in a new temporary folder where no such file was made, so the start fails and no
  // earlier test has left a cache entry for it.
  const auto missing = dir.path / "llama-server";
  EXPECT_EQ(probe_backend(missing), BackendProbe{});
  EXPECT_EQ(probe_backend(missing), BackendProbe{});
  const auto warnings = capture->events_with("local-LLM backend probe failed; falling back to CPU");
  // Two probes but one warning: a second run would have logged again, so the second answer came
  // from the cache.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("bin"), log::quote_debug(missing.string()));
}

}  // namespace
}  // namespace dravo::llm
