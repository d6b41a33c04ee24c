// dravo-app's resident heap over ten idle unloads of the Standard model, on the path the
// application takes (under scripts/with-services, with the real Standard files of `make
// test-models` as the model's folder source): "Free memory when idle" set to one minute,
// Right Ctrl held while a piper voice reads a sentence into the virtual microphone, then
// the minute tick unloads the idle engine and the next hold loads it again. RssAnon of
// the application is read after each unload. Goal: after the tenth unload within 5 MB of
// after the second (the first one's dictation warms the process's heaps). A cycle takes
// one to two minutes: the unload waits for the idle minute and the next tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/test_models.h"
#include "core/config/config_file.h"
#include "tools/piper_speech/piper_voice.h"

// X11 last: its macros clash with ours.
#define DRAVO_X11_FACTS
#include "app/testing/app_process_test_support.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace dravo::app::testing;

constexpr int kCycles = 10;
constexpr const char* kSentence = "The repair bill came to three hundred seventy five dollars.";

// The process's anonymous resident memory in MB, or a negative value.
double rss_anon_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
  return -1;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void key(Display* d, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), down ? True : False, CurrentTime);
  XFlush(d);
}

void BM_IdleUnloadCyclesResidentHeap(benchmark::State& state) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) return state.SkipWithError("run under scripts/with-services");
  auto standard = dravo::testing::test_model("standard/encoder-model.int8.onnx");
  auto voice_file = dravo::testing::test_model("piper/en_GB-cori-high.onnx");
  if (!standard || !voice_file) return state.SkipWithError("no real test models: run make test-models");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return state.SkipWithError("no X display");

  const fs::path root = fs::temp_directory_path() / ("dravo-idle-unload-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path data = root / "data" / "dravo";
  fs::create_directories(data);
  std::ofstream(data / "config.json")
      << R"({"version": 28, "hold_to_talk_key": "right_ctrl", "cleanup_mode": "off",)"
      << R"( "asr_idle_unload_minutes": 1, "asr_model": "parakeet-tdt-0.6b-v3-int8-prs",)"
      << R"( "dictation_model": {"picked": "parakeet-tdt-0.6b-v3-int8-prs"}})";
  // Written back whole, as the application saves it.
  const auto loaded = dravo::config::load_or_default(data / "config.json");
  if (!dravo::config::save(data / "config.json", loaded.config, loaded.newer_config))
    return state.SkipWithError("the settings file could not be written");
  auto voice = dravo::piper::PiperVoice::load(*voice_file);
  auto samples = voice ? voice->speak(kSentence) : decltype(voice->speak(kSentence))(dravo::Err(voice.error()));
  const fs::path speech = root / "speech.wav";
  if (!samples || !dravo::piper::write_wav(speech, *samples)) return state.SkipWithError("no speech");

  std::vector<std::string> env = private_environment(root);
  env.push_back("DRAVO_MODEL_SOURCE_PARAKEET_TDT_0_6B_V3_INT8_PRS=" + fs::canonical(standard->parent_path()).string());
  const fs::path log = root / "dravo-app.log";
  const pid_t pid = start_background_app(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", env, log);
  auto log_text = [&] { return read_file(log); };
  std::vector<double> after;
  for (auto _ : state) {
    if (!wait_until(60s, [&] { return log_text().find("hotkey driver running") != std::string::npos; })) {
      state.SkipWithError("push-to-talk did not start");
      break;
    }
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const std::string before = log_text();
      const size_t done = count_of(before, "dictation_complete"),
                   unloads = count_of(before, "asr engine idle-unloaded");
      key(display, true);
      const bool recording = wait_for_recording();
      std::this_thread::sleep_for(400ms);
      const bool played = recording && play_into_microphone(speech) == 0;
      std::this_thread::sleep_for(400ms);
      key(display, false);
      if (!played || !wait_until(180s, [&] { return count_of(log_text(), "dictation_complete") > done; })) {
        state.SkipWithError("a dictation did not finish");
        break;
      }
      // The idle minute, then the tick after it.
      if (!wait_until(200s, [&] { return count_of(log_text(), "asr engine idle-unloaded") > unloads; })) {
        state.SkipWithError("the idle engine was not unloaded");
        break;
      }
      wait_until(30s, [] { return client_source_outputs().empty(); });
      after.push_back(rss_anon_mb(pid));
      // The dictation's recognition time after the release, from its trace.
      const std::string record = log_text().substr(before.size());
      const size_t timings = record.find("\"timings_ms\"");
      const size_t asr = timings == std::string::npos ? timings : record.find("\"asr\":", timings);
      const std::string asr_ms =
          asr == std::string::npos ? "?" : record.substr(asr + 6, record.find(',', asr) - asr - 6);
      std::printf("after unload %d: RssAnon %.1f MB (recognition %s ms)\n", cycle + 1, after.back(), asr_ms.c_str());
      std::fflush(stdout);
    }
  }
  ::kill(pid, SIGTERM);
  if (!wait_until(10s, [&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  end_group(pid);
  XCloseDisplay(display);
  fs::remove_all(root);
  if (after.size() == kCycles) {
    state.counters["rss_anon_first_mb"] = after.front();
    state.counters["rss_anon_second_mb"] = after[1];
    state.counters["rss_anon_tenth_mb"] = after.back();
    state.counters["growth_after_second_mb"] = after.back() - after[1];
  }
}
BENCHMARK(BM_IdleUnloadCyclesResidentHeap)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
