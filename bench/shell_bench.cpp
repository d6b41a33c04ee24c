// The desktop shell under scripts/with-services (needs an X display):
//   - a page's get_app_info round trip through the real web view and bridge (target:
//     p50 under 2 ms, reported as the counter p50_ms);
//   - dravo-app from process start to its main window mapped (target: under 1 s);
//   - the resident memory of dravo-app at rest after a `--background` start (target:
//     under 80 MB), with the sum of the web processes it started beside it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.h"
#include "app/shell/linux_shell.h"

// X11 last: its macros clash with ours.
#define DRAVO_X11_FACTS
#include "app/testing/app_process_test_support.h"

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

// The kB fields of /proc/PID/smaps_rollup (Rss, Pss, Pss_Anon, Pss_File, …); empty once
// the process is gone.
std::map<std::string, double> rollup_kb(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(" kB") == std::string::npos) continue;
    out[line.substr(0, colon)] = std::strtod(line.c_str() + colon + 1, nullptr);
  }
  return out;
}

// Every process below `root` (its children, theirs, …) with its name.
std::vector<std::pair<pid_t, std::string>> descendants_of(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> parent_and_name;
  for (auto& p : dravo::app::testing::processes()) parent_and_name[p.pid] = {p.ppid, std::move(p.name)};
  std::vector<std::pair<pid_t, std::string>> out;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t p = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, pn] : parent_and_name)
      if (pn.first == p) {
        out.emplace_back(pid, pn.second);
        frontier.push_back(pid);
      }
  }
  return out;
}

// dravo-app started with --background in a private home (set-up finished, clean-up
// off, the model hub on a closed port), left until its resident size has not moved
// by more than 1% for 3 s (at most 60 s). Counters in MB: its RSS, PSS and the PSS's
// anonymous and file-backed parts; and the same sums over the processes it started
// (the overlay's web process and WebKit's network process), with their count.
void BM_IdleBackgroundMemory(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("no X display: run under scripts/with-services");
  const fs::path root = fs::temp_directory_path() / ("dravo-idle-bench-" + std::to_string(::getpid()));
  const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "dravo-app").string();
  std::map<std::string, double> own, children;
  size_t child_count = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    fs::create_directories(root / "data" / "dravo");
    std::ofstream(root / "data" / "dravo" / "config.json") << R"({"version": 28, "cleanup_mode": "off"})";
    const pid_t pid = dravo::app::testing::start_background_app(exe, dravo::app::testing::private_environment(root),
                                                                root / "app.log");
    const bool started = dravo::app::testing::wait_until(30s, [&] {
      return dravo::app::testing::read_file(root / "app.log").find("dravo-app started") != std::string::npos;
    });
    double last = 0;
    int steady = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (started && steady < 6 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(500ms);
      const double rss = rollup_kb(pid)["Rss"];
      steady = (last > 0 && std::abs(rss - last) <= 0.01 * last) ? steady + 1 : 0;
      last = rss;
    }
    own = rollup_kb(pid);
    children.clear();
    child_count = 0;
    for (const auto& [child, name] : descendants_of(pid)) {
      ++child_count;
      for (const auto& [field, kb] : rollup_kb(child)) children[field] += kb;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!started || own.empty()) {
      state.SkipWithError("dravo-app did not start");
      break;
    }
  }
  fs::remove_all(root);
  state.counters["rss_mb"] = own["Rss"] / 1024;
  state.counters["pss_mb"] = own["Pss"] / 1024;
  state.counters["pss_anon_mb"] = own["Pss_Anon"] / 1024;
  state.counters["pss_file_mb"] = own["Pss_File"] / 1024;
  state.counters["children"] = static_cast<double>(child_count);
  state.counters["children_rss_mb"] = children["Rss"] / 1024;
  state.counters["children_pss_mb"] = children["Pss"] / 1024;
}
BENCHMARK(BM_IdleBackgroundMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
