// From the shipped server and a downloaded local model to a launch plan: find the
// server among the application's resources, verify it, probe its compute backend once
// per run, check the model file is in the hub cache (or the user's folder) and is a
// GGUF model, and build the plan.
//
// A `RuntimeLocator` holds the once-per-run values (the kept probe, the "not found"
// warning's flag); the application keeps one (`RuntimeLocator::process`). Safe for
// concurrent use; `probed_backend` and `launch_plan_for` block while the server is
// verified and probed (up to the listing's 20 s), so call them off asynchronous workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "core/llm/local_models.h"
#include "core/llm/local_runtime/backend.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/runtime_failure.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::llm {

// The reason a failed verification of the shipped server gives.
LocalRuntimeFailure failure_of(runtime_asset::RuntimeAssetErrorKind kind);

struct PlannedLaunch {
  LaunchPlan plan;
  BackendProbe probe;
};

struct LocatorSeams {
  // The application's resource folder; none when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> resource_dir = [] {
    return runtime_asset::executable_resource_dir();
  };
  std::function<Status<runtime_asset::RuntimeAssetError>(const std::filesystem::path&)> verify =
      [](const std::filesystem::path& exe) { return runtime_asset::verify_bundled_runtime(exe); };
  std::function<BackendProbe(const std::filesystem::path&)> probe = [](const std::filesystem::path& exe) {
    return probe_backend(exe);
  };
  // The model's file in the hub cache.
  std::function<std::optional<std::filesystem::path>(const LocalModelSpec&)> model_path =
      [](const LocalModelSpec& spec) { return cached_path(spec); };
};

class RuntimeLocator {
 public:
  explicit RuntimeLocator(LocatorSeams seams = {}) : seams_(std::move(seams)) {}
  static RuntimeLocator& process();

  runtime_asset::RuntimeLookup runtime_lookup();
  // The verified server's backend, kept for the run once probed. A server that fails
  // its verification is never run and nothing is kept.
  std::optional<BackendProbe> probed_backend();
  LocalResult<PlannedLaunch> launch_plan_for(const LocalModelSpec& model, uint8_t context_profile);

 private:
  LocalResult<BackendProbe> probe_verified();

  LocatorSeams seams_;
  std::mutex mu_;
  std::optional<BackendProbe> kept_;
  bool warned_ = false;
};

}  // namespace dravo::llm
