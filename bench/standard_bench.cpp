// The Standard recogniser on the real model files beside the reference runner
// (onnx-asr, in the tests' Python environment) on the same recordings and the same
// folder, in one run: load time, real-time factor of each (seconds of work per second of
// audio, the fastest of the repetitions) and how far our words are from the runner's.
// The files come from `make test-models` (DRAVO_TEST_MODELS, else the build's folder).
// Both sides use ONNX Runtime's default threads (every core the process may use): for
// the one-core figures run the benchmark under `taskset -c 0`.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "asr/parakeet.h"
#include "asr/registry.h"
#include "core/asr/model_source.h"
#include "core/base/test_models.h"
#include "core/capture/test_wav.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;

fs::path standard_folder() { return dravo::testing::test_models_dir() / "standard"; }

// The recordings with speech in them (../shared/testdata).
const std::array<const char*, 4> kRecordings = {
    "gtcrn/mix.wav",
    "gtcrn/enh_stream.wav",
    "aec/DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk_mic.wav",
    "aec/9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_lpb.wav",
};
constexpr int kRepeats = 3;

std::string recording_path(const char* name) { return (fs::path(DRAVO_SHARED_DIR) / "testdata" / name).string(); }

struct RunnerResult {
  double audio_s = 0;
  double seconds = 0;
  std::string text;
};

// The reference runner's results, file by file, from one child process.
const std::map<std::string, RunnerResult>& runner_results() {
  static const std::map<std::string, RunnerResult> results = [] {
    std::map<std::string, RunnerResult> out;
    std::string command = std::string(DRAVO_SOURCE_DIR) + "/.deps/test-venv/bin/python " + DRAVO_SOURCE_DIR +
                          "/tools/parakeet_export/reference_runner.py '" + standard_folder().string() + "' " +
                          std::to_string(kRepeats) + " 0";
    for (const char* r : kRecordings) command += " '" + recording_path(r) + "'";
    command += " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char line[65536];
    while (std::fgets(line, sizeof line, pipe.get())) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      out[j["file"].get<std::string>()] = {j["audio_s"].get<double>(), j["seconds"].get<double>(),
                                           j["text"].get<std::string>()};
    }
    return out;
  }();
  return results;
}

// This process's resident memory in MiB (VmRSS), or -1.
double resident_mib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib < 0 ? -1 : kib / 1024.0;
}

std::unique_ptr<ParakeetTdtEngine>& engine() {
  static std::unique_ptr<ParakeetTdtEngine> loaded;
  return loaded;
}

void BM_StandardLoad(benchmark::State& state) {
  const std::string variable = source_override_variable(kStandardModelId);
  ::setenv(variable.c_str(), standard_folder().c_str(), 1);
  for (auto _ : state) {
    auto e = ParakeetTdtEngine::load(std::string(kStandardModelId), BackendPreference::Auto);
    if (!e) {
      state.SkipWithError(e.error().to_string().c_str());
      return;
    }
    engine() = std::move(*e);
  }
  state.counters["rss_mib"] = resident_mib();
}
BENCHMARK(BM_StandardLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// What each side measured on one file, for the table printed after the run.
struct Side {
  double rtf = -1;
  std::string text;
};
std::map<std::string, std::pair<Side, Side>>& table() {
  static std::map<std::string, std::pair<Side, Side>> rows;
  return rows;
}

// Ours: the fastest of kRepeats transcriptions, after one to warm up.
void BM_StandardOurs(benchmark::State& state) {
  const char* name = kRecordings[static_cast<size_t>(state.range(0))];
  state.SetLabel(name);
  if (!engine()) {
    state.SkipWithError("the Standard engine did not load");
    return;
  }
  auto samples = capture::testing::read_wav_i16(recording_path(name));
  const double audio_s = static_cast<double>(samples.size()) / 16000.0;
  std::string text;
  double best = 1e9;
  for (auto _ : state) {
    (void)engine()->transcribe(samples);
    for (int i = 0; i < kRepeats; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto t = engine()->transcribe(samples);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!t) {
        state.SkipWithError(t.error().to_string().c_str());
        return;
      }
      text = t->text;
    }
    state.SetIterationTime(best);
  }
  state.counters["rtf"] = best / audio_s;
  table()[name].first = {best / audio_s, text};
}

// The reference runner's fastest time on the same file, measured in its own process.
void BM_StandardReferenceRunner(benchmark::State& state) {
  const char* name = kRecordings[static_cast<size_t>(state.range(0))];
  state.SetLabel(name);
  const auto& runner = runner_results();
  auto it = runner.find(recording_path(name));
  if (it == runner.end()) {
    state.SkipWithError("the reference runner gave no result: is .deps/test-venv there, and has make test-models run?");
    return;
  }
  for (auto _ : state) state.SetIterationTime(it->second.seconds);
  state.counters["rtf"] = it->second.seconds / it->second.audio_s;
  table()[name].second = {it->second.seconds / it->second.audio_s, it->second.text};
}

BENCHMARK(BM_StandardOurs)
    ->DenseRange(0, kRecordings.size() - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandardReferenceRunner)
    ->DenseRange(0, kRecordings.size() - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Both sides per file: real-time factors, and our words against the runner's (no
// reference texts exist for these recordings, so the runner's text stands in).
void print_table() {
  std::printf("\n%-56s %10s %10s %12s\n", "recording", "ours rtf", "runner rtf", "WER vs runner");
  for (const auto& [name, sides] : table()) {
    const auto& [ours, runner] = sides;
    double wer = ours.rtf >= 0 && runner.rtf >= 0 ? 100.0 * piper::word_errors(runner.text, ours.text).rate() : -1;
    std::printf("%-56s %10.4f %10.4f %11.1f%%\n", name.c_str(), ours.rtf, runner.rtf, wer);
    std::printf("  ours:   %s\n  runner: %s\n", ours.text.c_str(), runner.text.c_str());
  }
}

}  // namespace
}  // namespace dravo::asr

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  dravo::asr::print_table();
  benchmark::Shutdown();
  return 0;
}
