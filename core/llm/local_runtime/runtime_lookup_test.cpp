// Planning a launch: the model is checked first (present, and a GGUF), the server is
// verified before it is ever run, its probe is kept for the run, and "not found" is
// warned once.
#include "core/llm/local_runtime/runtime_lookup.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm {
namespace {

namespace fs = std::filesystem;

// The lambdas from `make` capture `this`, so a Seams must stay in place and outlive its locator;
// the tests declare it first for that reason. They read the flags when called, so a test can
// change `corrupt` after the locator is built.
struct Seams {
  testing::TempDir resources;
  // Must match the place under the resource folder where `locate_bundled_executable` looks.
  fs::path server = resources.path / "llama-runtime" / "llama-server";
  fs::path model = resources.path / "m.gguf";
  int probes = 0;
  int verifications = 0;
  bool corrupt = false;
  bool model_cached = true;

  LocatorSeams make() {
    LocatorSeams s;
    s.resource_dir = [this] { return std::optional<fs::path>(resources.path); };
    s.verify = [this](const fs::path&) -> Status<runtime_asset::RuntimeAssetError> {
      ++verifications;
      if (corrupt)
        return Err(runtime_asset::RuntimeAssetError{"llama-server digest mismatch",
                                                    runtime_asset::RuntimeAssetErrorKind::Corrupt});
      return {};
    };
    s.probe = [this](const fs::path&) {
      ++probes;
      return BackendProbe{ComputeBackend::Vulkan, "GPU", 8192};
    };
    s.model_path = [this](const LocalModelSpec&) {
      return model_cached ? std::optional<fs::path>(model) : std::nullopt;
    };
    // Each call writes a file with the GGUF header, so a test that needs other content must write
    // it after `make`.
    testing::write_file(model, "GGUF\x03");
    return s;
  }
  void ship_server() { testing::write_file(server, "#!/bin/sh\n"); }
};

LocalModelSpec spec() {
  LocalModelSpec s;
  s.id = "tiny";
  return s;
}

// The server is absent as well, so getting ModelMissing and not RuntimeMissing proves that the
// model is checked first.
TEST(RuntimeLocator, AMissingModelIsReportedFirstEvenWithoutAServer) {
  Seams seams;
  seams.model_cached = false;
  RuntimeLocator locator(seams.make());
  const auto r = locator.launch_plan_for(spec(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::ModelMissing);
}

// The server is shipped, so the zero counters show that the refusal came from the header check
// alone.
TEST(RuntimeLocator, AFileThatIsNoGgufIsRefusedBeforeTheServerIsLookedAt) {
  Seams seams;
  seams.ship_server();
  RuntimeLocator locator(seams.make());
  testing::write_file(seams.model, "<html>403 Forbidden</html>");
  const auto r = locator.launch_plan_for(spec(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, LocalRuntimeFailure::ArtifactCorrupt);
  EXPECT_EQ(r.error().detail, seams.model.string() +
                                  " is not a GGUF model file: it does not begin with the format's header \"GGUF\", "
                                  "so the local model server is not started on it");
  EXPECT_EQ(seams.verifications, 0);
  EXPECT_EQ(seams.probes, 0);
}

// Two calls fail before the server is shipped, and each does one lookup: `probed_backend` inside
// `probe_verified`, `launch_plan_for` before it gets that far. Only the first of them warns.
TEST(RuntimeLocator, WithoutAServerEveryCallLooksAgainAndWarnsOnce) {
  Seams seams;
  log::ScopedCapture logs(log::Level::Warn);
  RuntimeLocator locator(seams.make());
  EXPECT_EQ(locator.probed_backend(), std::nullopt);
  EXPECT_EQ(locator.launch_plan_for(spec(), 0).error().reason, LocalRuntimeFailure::RuntimeMissing);
  EXPECT_EQ(logs->events_with("bundled llama-server runtime not found; local cleanup is unavailable").size(), 1u);
  // The same locator must now succeed, which shows that the earlier failure was not kept.
  seams.ship_server();
  const auto planned = locator.launch_plan_for(spec(), 2);
  ASSERT_TRUE(planned) << planned.error().detail;
  EXPECT_EQ(planned->plan.exe, seams.server);
  EXPECT_EQ(planned->plan.context_profile, 2);
  EXPECT_EQ(planned->plan.backend, ComputeBackend::Vulkan);
  EXPECT_EQ(planned->probe.device, "GPU");
}

// Both calls fail at verification, so the probe counter stays at 0.
TEST(RuntimeLocator, AServerThatFailsItsVerificationIsNeverRunAndNothingIsKept) {
  Seams seams;
  seams.ship_server();
  seams.corrupt = true;
  RuntimeLocator locator(seams.make());
  const auto r = locator.launch_plan_for(spec(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LocalRuntimeError::of(LocalRuntimeFailure::ArtifactCorrupt, "llama-server digest mismatch"));
  EXPECT_EQ(locator.probed_backend(), std::nullopt);
  EXPECT_EQ(seams.probes, 0);
  // Once verification passes, the next call probes for the first time, so the counter goes from 0
  // to 1.
  seams.corrupt = false;
  EXPECT_TRUE(locator.probed_backend());
  EXPECT_EQ(seams.probes, 1);
}

TEST(RuntimeLocator, AKeptProbeIsReturnedWithoutRunningTheServerAgain) {
  Seams seams;
  seams.ship_server();
  RuntimeLocator locator(seams.make());
  ASSERT_TRUE(locator.probed_backend());
  // The plan takes the probe kept by the line before, so neither counter moves.
  ASSERT_TRUE(locator.launch_plan_for(spec(), 0));
  fs::remove_all(seams.server.parent_path());  // the folder changes during the run
  // `probed_backend` returns the kept value before any lookup, so the removed folder does not
  // matter here. `launch_plan_for` would fail now, since it looks the server up on each call.
  EXPECT_EQ(locator.probed_backend()->backend, ComputeBackend::Vulkan);
  EXPECT_EQ(seams.probes, 1);
  EXPECT_EQ(seams.verifications, 1);
}

}  // namespace
}  // namespace dravo::llm
