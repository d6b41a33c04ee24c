// The desktop shell under scripts/with-services (needs an X display):
//   - a page's get_app_info round trip through the real web view and bridge (target:
//     p50 under 2 ms, reported as the counter p50_ms);
//   - dravo-app from process start to its main window mapped (target: under 2 s).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.h"
#include "app/shell/linux_shell.h"

// X11 last: its macros clash with ours.
#define DRAVO_X11_FACTS
#include "app/app_process_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dravo::shell::LinuxShell;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size())))];
}

void BM_GetAppInfoRoundTrip(benchmark::State& state) {
  static LinuxShell* shell = [] {
    if (!LinuxShell::init_display()) return static_cast<LinuxShell*>(nullptr);
    auto s = LinuxShell::create(dravo::shell::build_context(), dravo::app::bridge_to(dravo::app::make_standin_dispatch()));
    (void)s->build_window(dravo::shell::kMainLabel);
    return s.release();
  }();
  if (shell == nullptr) return state.SkipWithError("no X display: run under scripts/with-services");
  if (!LinuxShell::pump_until([] { return shell->page_loaded(dravo::shell::kMainLabel); }, 30s))
    return state.SkipWithError("the page did not load");
  const std::string body = "return await window.webkit.messageHandlers.dravo.postMessage({cmd: 'get_app_info', args: {}});";
  std::vector<double> ms;
  for (auto _ : state) {
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    shell->call_script(dravo::shell::kMainLabel, body, [&](bool ok, std::string) { done = ok; });
    LinuxShell::pump_until([&] { return done; }, 5s);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
}
BENCHMARK(BM_GetAppInfoRoundTrip)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_StartToMainWindowMapped(benchmark::State& state) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return state.SkipWithError("no X display: run under scripts/with-services");
  const fs::path root = fs::temp_directory_path() / ("dravo-start-bench-" + std::to_string(::getpid()));
  // The application built beside this benchmark (build/bench → build/app).
  const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "dravo-app").string();
  std::vector<double> ms;
  for (auto _ : state) {
    fs::remove_all(root);
    fs::create_directories(root / "data" / "dravo");
    std::ofstream(root / "data" / "dravo" / "config.json") << R"({"version": 28, "cleanup_mode": "off"})";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const std::string sub = std::string(name) == "XDG_DATA_HOME" ? "data" : std::string(name).substr(4);
        ::setenv(name, (root / sub).c_str(), 1);
      }
      ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
      ::freopen("/dev/null", "w", stderr);
      ::execl(exe.c_str(), exe.c_str(), nullptr);
      ::_exit(127);
    }
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() - start < 30s) {
      mapped = dravo::app::testing::main_window_of(dpy, pid).has_value();
      if (!mapped) std::this_thread::sleep_for(5ms);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!mapped) {
      state.SkipWithError("the main window did not appear");
      break;
    }
  }
  fs::remove_all(root);
  XCloseDisplay(dpy);
  state.counters["p50_ms"] = percentile(ms, 0.5);
}
BENCHMARK(BM_StartToMainWindowMapped)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
