// Resolving the machine profile from a stored record (read, match, classify, choose,
// install): the floor is 2 ms. The probe is never asked, since the record matches.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "app/local_profile/local_profile.h"
#include "core/config/local_model_choice.h"
#include "runtime-asset/runtime_asset.h"

namespace {

namespace fs = std::filesystem;
using namespace dravo::app::local_profile;

void BM_ResolveFromStoredRecord(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("dravo-profile-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The same facts go into the stored record and come back from `env.facts` below, which is what
  // makes the record match.
  const MachineFacts facts{false,
                           {{std::string("Radeon RX 6800"), 16368, false}, {std::nullopt, 0, true}},
                           std::string("AMD Ryzen 7 5800X 8-Core Processor"),
                           32};
  const dravo::llm::BackendProbe probe{dravo::llm::ComputeBackend::Vulkan, std::string("Radeon RX 6800"), 16368};
  // The record also carries this build's label, so it is written with the current facts, the probe
  // result and the label together before the first timed pass.
  if (!save_record(dir / kRecordFile, {facts, probe, std::string(dravo::runtime_asset::kBuildLabel)})) {
    state.SkipWithError("the record could not be written");
    return;
  }
  ProfileEnv env;
  env.data_dir = dir;
  env.facts = [&] { return facts; };
  // An empty probe result means this callback can't supply a backend that would stand in for the
  // stored one.
  env.probe = [] { return std::optional<dravo::llm::BackendProbe>(); };
  env.speed_store = dir / "local-speed-check.json";
  for (auto _ : state) {
    // Clears what the previous pass installed. Without it the check after the loop could see an
    // old resolution; as it stands, it sees the outcome of the last pass.
    dravo::config::set_resolution(std::nullopt);
    resolve(env);
    benchmark::DoNotOptimize(dravo::config::resolution());
  }
  if (!dravo::config::resolution()) state.SkipWithError("the stored record was not used");
  fs::remove_all(dir);
}
BENCHMARK(BM_ResolveFromStoredRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
