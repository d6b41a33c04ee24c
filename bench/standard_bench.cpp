// The Standard recogniser on the real model files beside the reference runner
// (onnx-asr, in the tests' Python environment) on the same recordings and the same
// folder, in one run: load time, real-time factor of each (seconds of work per second of
// audio, the fastest of the repetitions) and how far our words are from the runner's.
// The files come from `make test-models` (DRAVO_TEST_MODELS, else the build's folder).
// The engine runs its own threads (ort::recognition_threads_for: on 6 processors or more
// half of them, spinning); the runner, as many as the process may use processors,
// spinning, ONNX Runtime's default (it is told the count: left to its default, ONNX
// Runtime pins a thread to every core of the machine, whatever the process may use). For
// the one-core figures run the benchmark under `taskset -c 0`.
//
// Word error rates: each sentence of a table (DRAVO_STANDARD_SENTENCES, else the tests'
// sentences.tsv) is read by the three piper voices, both sides transcribe the same
// files, and both texts, normalised as a dictation is, are scored against the table's
// written form. DRAVO_STANDARD_GRAPHS=fp32 runs both on the unquantised graphs of
// DRAVO_STANDARD_FOLDER (tools/parakeet_export/export_fp32.py writes them), else the
// int8 ones.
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
#include "asr/parakeet_tdt.h"
#include "asr/registry.h"
#include "core/asr/model_source.h"
#include "core/base/cpus.h"
#include "core/base/test_models.h"
#include "core/capture/test_wav.h"
#include "core/normalize/stage.h"
#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::asr {
namespace {

namespace fs = std::filesystem;

fs::path standard_folder() {
  const char* folder = std::getenv("DRAVO_STANDARD_FOLDER");
  return folder && *folder ? fs::path(folder) : dravo::testing::test_models_dir() / "standard";
}

bool fp32_graphs() {
  const char* graphs = std::getenv("DRAVO_STANDARD_GRAPHS");
  return graphs && std::string_view(graphs) == "fp32";
}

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

// The reference runner's results on `files`, file by file, from one child process.
std::map<std::string, RunnerResult> run_reference(const std::vector<std::string>& files, int repeats) {
  std::map<std::string, RunnerResult> out;
  std::string command = std::string(DRAVO_SOURCE_DIR) + "/.deps/test-venv/bin/python " + DRAVO_SOURCE_DIR +
                        "/tools/parakeet_export/reference_runner.py " + (fp32_graphs() ? "--fp32 '" : "'") +
                        standard_folder().string() + "' " + std::to_string(repeats) + " " +
                        std::to_string(usable_cpus());
  for (const std::string& f : files) command += " '" + f + "'";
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
}

const std::map<std::string, RunnerResult>& runner_results() {
  static const std::map<std::string, RunnerResult> results = [] {
    std::vector<std::string> files;
    for (const char* r : kRecordings) files.push_back(recording_path(r));
    return run_reference(files, kRepeats);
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
  if (fp32_graphs()) {
    state.SkipWithError("the engine loads the int8 graphs; the fp32 ones are measured by BM_StandardWordErrors");
    return;
  }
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

// The voices of the test-model step that read the sentences.
constexpr const char* kVoices[] = {"en_US-ljspeech-medium", "en_US-john-medium", "en_GB-cori-high"};

// Both sides on the sentences read by each voice, scored against the written forms.
void BM_StandardWordErrors(benchmark::State& state) {
  const char* table_path = std::getenv("DRAVO_STANDARD_SENTENCES");
  auto table = piper::read_sentences(table_path && *table_path ? fs::path(table_path) : piper::sentence_table());
  if (!table) {
    state.SkipWithError(table.error().c_str());
    return;
  }
  tdt::GraphFiles graphs;
  if (fp32_graphs()) graphs = {"encoder-model.onnx", "decoder_joint-model.onnx"};
  auto model = tdt::TdtModel::load(standard_folder(), graphs);
  if (!model) {
    state.SkipWithError(model.error().c_str());
    return;
  }
  // The readings are kept in DRAVO_STANDARD_CLIPS when it names a folder (a second run
  // reads them again instead of reading the sentences anew), else in a temporary one.
  const char* kept = std::getenv("DRAVO_STANDARD_CLIPS");
  char dir_template[] = "/tmp/dravo-standard-wer.XXXXXX";
  if (!(kept && *kept) && !::mkdtemp(dir_template)) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const fs::path dir = kept && *kept ? fs::path(kept) : fs::path(dir_template);
  std::error_code ec;
  fs::create_directories(dir, ec);
  struct Clip {
    std::string file;
    std::string written;
    std::string ours;
  };
  std::vector<Clip> clips;
  for (const char* name : kVoices) {
    auto file = dravo::testing::test_model(std::string("piper/") + name + ".onnx");
    if (!file) {
      state.SkipWithError(file.error().c_str());
      return;
    }
    auto voice = piper::PiperVoice::load(*file);
    if (!voice) {
      state.SkipWithError(voice.error().c_str());
      return;
    }
    for (const piper::Sentence& s : *table) {
      const fs::path wav = dir / (std::string(name) + "-" + s.id + ".wav");
      if (!fs::exists(wav)) {
        auto samples = voice->speak(s.spoken);
        if (!samples || !piper::write_wav(wav, *samples)) {
          state.SkipWithError("could not read a sentence into a file");
          return;
        }
      }
      clips.push_back({wav.string(), s.written, {}});
    }
  }
  const auto stage = normalize::NormalizeStage::from_settings({}, {});
  piper::WordErrors ours_total, runner_total;
  size_t differing = 0;
  for (auto _ : state) {
    for (Clip& c : clips) {
      auto t = model->transcribe(capture::testing::read_wav_i16(c.file));
      c.ours = t ? t->text : "";
    }
    std::vector<std::string> files;
    for (const Clip& c : clips) files.push_back(c.file);
    const auto runner = run_reference(files, 0);
    if (runner.size() != clips.size()) {
      state.SkipWithError("the reference runner gave no result: is .deps/test-venv there?");
      break;
    }
    for (const Clip& c : clips) {
      const std::string ours = stage.run(c.ours).text;
      const std::string theirs = stage.run(runner.at(c.file).text).text;
      const piper::WordErrors a = piper::word_errors(c.written, ours);
      const piper::WordErrors b = piper::word_errors(c.written, theirs);
      ours_total.errors += a.errors;
      ours_total.reference += a.reference;
      runner_total.errors += b.errors;
      runner_total.reference += b.reference;
      if (ours != theirs) {
        ++differing;
        std::printf("%s (%zu / %zu errors)\n  ours:   %s\n  runner: %s\n", fs::path(c.file).filename().c_str(),
                    a.errors, b.errors, ours.c_str(), theirs.c_str());
      }
    }
  }
  if (!(kept && *kept)) fs::remove_all(dir);
  state.SetLabel(fp32_graphs() ? "fp32" : "int8");
  state.counters["clips"] = static_cast<double>(clips.size());
  state.counters["words"] = static_cast<double>(ours_total.reference);
  state.counters["ours_wer_pct"] = 100 * ours_total.rate();
  state.counters["runner_wer_pct"] = 100 * runner_total.rate();
  state.counters["texts_differing"] = static_cast<double>(differing);
}
BENCHMARK(BM_StandardWordErrors)->Iterations(1)->Unit(benchmark::kSecond);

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
