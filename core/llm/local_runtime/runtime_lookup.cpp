/*
 * Finds, verifies and probes the shipped server and combines the result with a checked model file
 * into a launch plan. `launch_plan_for` checks the model first, then looks up the server, then
 * goes through `probe_verified`, which `probed_backend` uses too. The mutex guards the kept probe
 * and the warning flag, and is not held while the seams run.
 */
#include "core/llm/local_runtime/runtime_lookup.h"

#include "core/base/log.h"

namespace dravo::llm {
namespace {

constexpr std::string_view kTarget = "dravo_app::settings::local_cleanup";

}  // namespace

LocalRuntimeFailure failure_of(runtime_asset::RuntimeAssetErrorKind kind) {
  switch (kind) {
    case runtime_asset::RuntimeAssetErrorKind::Missing: return LocalRuntimeFailure::RuntimeMissing;
    case runtime_asset::RuntimeAssetErrorKind::Corrupt: return LocalRuntimeFailure::ArtifactCorrupt;
    case runtime_asset::RuntimeAssetErrorKind::Io: return LocalRuntimeFailure::DownloadFailed;
  }
  // Reached only for a value outside the enumerators, which then counts as corrupt.
  return LocalRuntimeFailure::ArtifactCorrupt;
}

RuntimeLocator& RuntimeLocator::process() {
  static RuntimeLocator locator;
  return locator;
}

// The lookup result is not kept, so a server that appears later in the run is found by the next
// call.
runtime_asset::RuntimeLookup RuntimeLocator::runtime_lookup() {
  const auto dir = seams_.resource_dir();
  if (!dir) return {};
  runtime_asset::RuntimeLookup lookup = runtime_asset::locate_bundled_executable(*dir);
  if (!lookup.found) {
    std::lock_guard lock(mu_);
    if (!std::exchange(warned_, true))
      log::warn(kTarget, "bundled llama-server runtime not found; local cleanup is unavailable",
                {{"resource_root", dir->string()}, {"detail", lookup.describe()}});
  }
  return lookup;
}

// Failures are not kept, so the next call verifies again. Two callers arriving together may both
// verify and probe; the first to store its probe wins, and both return that one.
LocalResult<BackendProbe> RuntimeLocator::probe_verified() {
  {
    std::lock_guard lock(mu_);
    if (kept_) return *kept_;
  }
  const auto lookup = runtime_lookup();
  if (!lookup.found) return Err(LocalRuntimeError::of(LocalRuntimeFailure::RuntimeMissing, lookup.describe()));
  if (auto verified = seams_.verify(*lookup.found); !verified) {
    log::warn(kTarget, "the bundled llama-server failed its verification; it is not run",
              {{"path", lookup.found->string()}, {"err", verified.error().message}});
    return Err(LocalRuntimeError::of(failure_of(verified.error().kind), verified.error().message));
  }
  BackendProbe probe = seams_.probe(*lookup.found);
  std::lock_guard lock(mu_);
  if (!kept_) kept_ = std::move(probe);
  return *kept_;
}

std::optional<BackendProbe> RuntimeLocator::probed_backend() {
  auto probe = probe_verified();
  if (!probe) return std::nullopt;
  return *probe;
}

LocalResult<PlannedLaunch> RuntimeLocator::launch_plan_for(const LocalModelSpec& model, uint8_t context_profile) {
  const auto model_file = seams_.model_path(model);
  if (!model_file)
    return Err(LocalRuntimeError::of(LocalRuntimeFailure::ModelMissing, "no local model weights for " + model.id));
  // Whatever file the cache or the user's folder holds, the server is started only on
  // a GGUF model.
  if (auto gguf = check_gguf_header(*model_file); !gguf) return Err(std::move(gguf.error()));
  // Looked up even when a probe is kept, because the plan needs the path. If the server has gone
  // since, this gives RuntimeMissing despite the kept probe.
  const auto lookup = runtime_lookup();
  if (!lookup.found) return Err(LocalRuntimeError::of(LocalRuntimeFailure::RuntimeMissing, lookup.describe()));
  auto probe = probe_verified();
  if (!probe) return Err(std::move(probe.error()));
  return PlannedLaunch{LaunchPlan::for_spec(model, *lookup.found, *model_file, probe->backend, context_profile),
                       std::move(*probe)};
}

}  // namespace dravo::llm
