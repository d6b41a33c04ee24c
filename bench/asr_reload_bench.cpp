// Resident memory of the dictation engine's lifecycle over ten idle unloads and reloads
// of the real Standard model (DRAVO_TEST_MODELS, else the build's test-models folder
// from `make test-models`), as "Free memory when idle" unloads it and the next hold
// loads it again. Goal: resident memory after the tenth unload within 50 MB of after
// the first.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asr/parakeet.h"
#include "asr/registry.h"
#include "core/asr/lifecycle.h"
#include "core/asr/model_source.h"
#include "core/base/test_models.h"

namespace {

using namespace dravo::asr;
namespace fs = std::filesystem;

double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

fs::path standard_folder() { return dravo::testing::test_models_dir() / "standard"; }

void BM_StandardIdleUnloadReloadResidentMemory(benchmark::State& state) {
  const fs::path folder = standard_folder();
  if (!fs::exists(folder / "vocab.txt")) {
    state.SkipWithError("no real Standard files: run make test-models");
    return;
  }
  const std::string variable = source_override_variable(kStandardModelId);
  ::setenv(variable.c_str(), folder.c_str(), 1);
  AsrLifecycle lifecycle(
      [](const std::string& id) -> dravo::Result<std::unique_ptr<AsrEngine>, AsrError> {
        auto engine = ParakeetTdtEngine::load(id, BackendPreference::Auto);
        if (!engine) return dravo::Err(engine.error());
        return std::unique_ptr<AsrEngine>(std::move(*engine));
      },
      std::chrono::seconds(1));
  // Five seconds of a tone: enough to run every stage of a transcription.
  std::vector<float> clip(5 * 16000);
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = 0.1f * static_cast<float>(std::sin(i * 0.05));
  std::vector<double> after;
  for (auto _ : state) {
    after.clear();
    for (int cycle = 0; cycle < 10; ++cycle) {
      auto t = lifecycle.transcribe_samples(std::string(kStandardModelId), clip, {});
      if (!t) {
        state.SkipWithError(t.error().to_string().c_str());
        break;
      }
      const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
      if (!lifecycle.maybe_idle_unload_with_timeout_at(later, std::chrono::seconds(1))) {
        state.SkipWithError("the idle engine was not unloaded");
        break;
      }
      after.push_back(resident_mb());
    }
  }
  ::unsetenv(variable.c_str());
  if (after.size() == 10) {
    state.counters["rss_first_mb"] = after.front();
    state.counters["rss_tenth_mb"] = after.back();
    state.counters["growth_mb"] = after.back() - after.front();
  }
}
BENCHMARK(BM_StandardIdleUnloadReloadResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
