// The desktop shell under scripts/with-services (needs an X display):
//   - a page's get_app_info round trip through the real web view and bridge (target:
//     p50 under 2 ms, reported as the counter p50_ms);
//   - dravo-app from process start to its main window mapped (target: under 1 s, and at
//     most 1.3 times the bare GTK and WebKit program of bare_webkit_app.cpp, run in turn);
//   - the CPU time the dynamic loader takes to open the application module, as dravo-app
//     opens it, beside the toolkit's library alone;
//   - the resident memory of dravo-app at rest after a `--background` start (target:
//     under 80 MB, and at most 1.25 times the bare program's), with the sum of the web
//     processes it started beside it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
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
    auto s =
        LinuxShell::create(dravo::shell::build_context(), dravo::app::bridge_to(dravo::app::make_standin_dispatch()));
    (void)s->build_window(dravo::shell::kMainLabel);
    return s.release();
  }();
  if (shell == nullptr) return state.SkipWithError("no X display: run under scripts/with-services");
  if (!LinuxShell::pump_until([] { return shell->page_loaded(dravo::shell::kMainLabel); }, 30s))
    return state.SkipWithError("the page did not load");
  const std::string body =
      "return await window.webkit.messageHandlers.dravo.postMessage({cmd: 'get_app_info', args: {}});";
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

// Where the benchmarks find the programs they start: the application built beside this
// benchmark (build/bench → build/app) and the bare GTK and WebKit program beside it.
fs::path built(const std::string& relative) {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / relative;
}
const std::string& dravo_exe() {
  static const std::string exe = built("app/dravo-app").string();
  return exe;
}
const std::string& bare_exe() {
  static const std::string exe = built("bench/dravo_bare_webkit_app").string();
  return exe;
}

// A private home for one start: set-up finished, clean-up off, the model hub on a closed port.
std::vector<std::string> fresh_home(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "data" / "dravo");
  std::ofstream(root / "data" / "dravo" / "config.json") << R"({"version": 28, "cleanup_mode": "off"})";
  return dravo::app::testing::private_environment(root);
}

// The CPU time (user and system) a process has used so far, in ms.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtod(field.c_str(), nullptr);
    if (i == 15) stime = std::strtod(field.c_str(), nullptr);
  }
  return (utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

struct Start {
  double ms = 0;   // from fork to the window mapped
  double cpu = 0;  // the process's CPU time by then
  bool mapped = false;
};

// Starts `exe` in a fresh private home and waits for its main window to be mapped.
Start start_to_window(Display* dpy, const std::string& exe, const fs::path& root) {
  auto env = fresh_home(root);
  Start s;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = dravo::app::testing::start_app(exe, {}, std::move(env), "/dev/null");
  while (!s.mapped && std::chrono::steady_clock::now() - start < 30s) {
    s.mapped = dravo::app::testing::main_window_of(dpy, pid).has_value();
    if (!s.mapped) std::this_thread::sleep_for(2ms);
  }
  s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.cpu = cpu_ms(pid);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  dravo::app::testing::end_group(pid);
  return s;
}

// dravo-app and the bare GTK and WebKit program (bench/bare_webkit_app.cpp), started in
// turn, each from process start to its main window mapped (target: dravo-app at most
// 1.3 times the bare program, and under 1 s). Counters: the medians p50_ms (dravo-app)
// and bare_p50_ms, their ratio, and the CPU time each had used by then (cpu_ms, bare_cpu_ms).
void BM_StartToMainWindowMapped(benchmark::State& state) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return state.SkipWithError("no X display: run under scripts/with-services");
  const fs::path root = fs::temp_directory_path() / ("dravo-start-bench-" + std::to_string(::getpid()));
  std::vector<double> ms, bare_ms, cpu, bare_cpu;
  for (auto _ : state) {
    const Start bare = start_to_window(dpy, bare_exe(), root);
    const Start ours = start_to_window(dpy, dravo_exe(), root);
    if (!bare.mapped || !ours.mapped) {
      state.SkipWithError(bare.mapped ? "the main window did not appear" : "the bare program's window did not appear");
      break;
    }
    ms.push_back(ours.ms);
    cpu.push_back(ours.cpu);
    bare_ms.push_back(bare.ms);
    bare_cpu.push_back(bare.cpu);
  }
  fs::remove_all(root);
  XCloseDisplay(dpy);
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["bare_p50_ms"] = percentile(bare_ms, 0.5);
  state.counters["ratio"] = percentile(ms, 0.5) / std::max(percentile(bare_ms, 0.5), 1e-9);
  state.counters["cpu_ms"] = percentile(cpu, 0.5);
  state.counters["bare_cpu_ms"] = percentile(bare_cpu, 0.5);
}
BENCHMARK(BM_StartToMainWindowMapped)->Iterations(9)->Unit(benchmark::kMillisecond);

// The CPU time (ms) a fresh process takes to open `libraries` in turn, as dravo-app opens
// them; negative when one could not be opened.
double load_cpu_ms(const std::vector<std::string>& libraries) {
  std::string command = built("bench/dravo_module_load_child").string();
  for (const auto& l : libraries) command += " '" + l + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  double ms = -1;
  if (std::fscanf(out, "%lf", &ms) != 1) ms = -1;
  return ::pclose(out) == 0 ? ms : -1;
}

// The dynamic loader's share of the start: the CPU time to open the application module
// as dravo-app does (the toolkit's library first, then the module's other large needs,
// then the module), beside the module opened alone (as before the toolkit came first)
// and the toolkit's library alone (what the bare program links), in turn. Counters: the medians cpu_ms, module_alone_cpu_ms and
// toolkit_cpu_ms, and the ratio of the first to the last.
void BM_ApplicationModuleLoad(benchmark::State& state) {
  const std::string module = built(std::string("app/") + dravo::app::kApplicationModule).string();
  std::vector<double> ours, alone, toolkit;
  for (auto _ : state) {
    std::vector<std::string> as_dravo_app{dravo::app::kToolkitLibrary};
    as_dravo_app.insert(as_dravo_app.end(), dravo::app::kEarlyLibraries.begin(), dravo::app::kEarlyLibraries.end());
    as_dravo_app.push_back(module);
    ours.push_back(load_cpu_ms(as_dravo_app));
    alone.push_back(load_cpu_ms({module}));
    toolkit.push_back(load_cpu_ms({dravo::app::kToolkitLibrary}));
    if (ours.back() < 0 || alone.back() < 0 || toolkit.back() < 0) {
      state.SkipWithError("a library could not be opened");
      break;
    }
  }
  state.counters["cpu_ms"] = percentile(ours, 0.5);
  state.counters["module_alone_cpu_ms"] = percentile(alone, 0.5);
  state.counters["toolkit_cpu_ms"] = percentile(toolkit, 0.5);
  state.counters["ratio"] = percentile(ours, 0.5) / std::max(percentile(toolkit, 0.5), 1e-9);
}
BENCHMARK(BM_ApplicationModuleLoad)->Iterations(25)->Unit(benchmark::kMillisecond);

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

// The shared libraries a process maps, by path.
std::set<std::string> libraries_of(pid_t pid) {
  std::set<std::string> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(in, line);) {
    const size_t path = line.find('/');
    if (path != std::string::npos && line.find(".so", path) != std::string::npos) out.insert(line.substr(path));
  }
  return out;
}

struct Idle {
  std::map<std::string, double> own, children;
  size_t child_count = 0;
  size_t libraries = 0;
  bool started = false;
};

// `exe --background` in a fresh private home, once it has written `started_line`, left
// until its resident size has not moved by more than 1% for 3 s (at most 60 s).
Idle idle_background(const std::string& exe, const std::string& started_line, const fs::path& root) {
  Idle out;
  const pid_t pid = dravo::app::testing::start_background_app(exe, fresh_home(root), root / "app.log");
  out.started = dravo::app::testing::wait_until(
      30s, [&] { return dravo::app::testing::read_file(root / "app.log").find(started_line) != std::string::npos; });
  double last = 0;
  int steady = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (out.started && steady < 6 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(500ms);
    const double rss = rollup_kb(pid)["Rss"];
    steady = (last > 0 && std::abs(rss - last) <= 0.01 * last) ? steady + 1 : 0;
    last = rss;
  }
  out.own = rollup_kb(pid);
  out.libraries = libraries_of(pid).size();
  for (const auto& [child, name] : descendants_of(pid)) {
    ++out.child_count;
    for (const auto& [field, kb] : rollup_kb(child)) out.children[field] += kb;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  dravo::app::testing::end_group(pid);
  out.started = out.started && !out.own.empty();
  return out;
}

// dravo-app started with --background, and the bare GTK and WebKit program the same way
// (its overlay's web view loaded, no window shown), in turn, each at rest (target:
// dravo-app's RSS at most 1.25 times the bare program's). Counters in MB, medians of the
// runs: dravo-app's RSS, PSS and the PSS's anonymous and file-backed parts; the same sums
// over the processes it started (the overlay's web process and WebKit's network process),
// with their count; the bare program's RSS and PSS, and the RSS ratio; and the number of
// shared libraries each maps (libraries, bare_libraries).
void BM_IdleBackgroundMemory(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) return state.SkipWithError("no X display: run under scripts/with-services");
  const fs::path root = fs::temp_directory_path() / ("dravo-idle-bench-" + std::to_string(::getpid()));
  std::map<std::string, std::vector<double>> mb;
  for (auto _ : state) {
    const Idle bare = idle_background(bare_exe(), "bare started", root);
    const Idle ours = idle_background(dravo_exe(), "dravo-app started", root);
    if (!bare.started || !ours.started) {
      state.SkipWithError(bare.started ? "dravo-app did not start" : "the bare program did not start");
      break;
    }
    for (const char* field : {"Rss", "Pss", "Pss_Anon", "Pss_File"}) {
      mb[std::string("own_") + field].push_back(ours.own.at(field) / 1024);
      mb[std::string("bare_") + field].push_back(bare.own.at(field) / 1024);
    }
    mb["libraries"].push_back(double(ours.libraries));
    mb["bare_libraries"].push_back(double(bare.libraries));
    mb["children"].push_back(double(ours.child_count));
    mb["children_Rss"].push_back(ours.children.count("Rss") ? ours.children.at("Rss") / 1024 : 0);
    mb["children_Pss"].push_back(ours.children.count("Pss") ? ours.children.at("Pss") / 1024 : 0);
  }
  fs::remove_all(root);
  auto median = [&](const char* key) { return percentile(mb[key], 0.5); };
  state.counters["rss_mb"] = median("own_Rss");
  state.counters["pss_mb"] = median("own_Pss");
  state.counters["pss_anon_mb"] = median("own_Pss_Anon");
  state.counters["pss_file_mb"] = median("own_Pss_File");
  state.counters["children"] = median("children");
  state.counters["children_rss_mb"] = median("children_Rss");
  state.counters["children_pss_mb"] = median("children_Pss");
  state.counters["bare_rss_mb"] = median("bare_Rss");
  state.counters["bare_pss_mb"] = median("bare_Pss");
  state.counters["rss_ratio"] = median("own_Rss") / std::max(median("bare_Rss"), 1e-9);
  state.counters["libraries"] = median("libraries");
  state.counters["bare_libraries"] = median("bare_libraries");
}
BENCHMARK(BM_IdleBackgroundMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
