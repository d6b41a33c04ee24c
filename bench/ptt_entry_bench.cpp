// `dravo-app --ptt VERB` as a compositor's key binding runs it: from the process start
// to the verb taken by the running copy's single-instance socket (a real SingleInstance
// listening in a private runtime folder). Target: at most 10 ms at the median (p50_ms).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/single_instance.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kExe = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "dravo-app").string();

void BM_PttStartToVerbTaken(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "dravo-ptt-bench-XXXXXX").string();
  const fs::path runtime = ::mkdtemp(tmpl.data());
  auto acquired = dravo::shell::SingleInstance::acquire(runtime / "dravo", [] {});
  if (!acquired || !acquired->instance) return state.SkipWithError("the single-instance socket did not open");
  std::atomic<int64_t> taken_at{0};
  acquired->instance->set_ptt_handler([&](dravo::shell::PttVerb) {
    taken_at = Clock::now().time_since_epoch().count();
    return true;
  });
  std::vector<double> ms;
  for (auto _ : state) {
    taken_at = 0;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::execl(kExe.c_str(), kExe.c_str(), "--ptt", "press", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || taken_at == 0)
      return state.SkipWithError("the verb was not taken");
    ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::duration(taken_at.load()) - start.time_since_epoch()).count());
  }
  acquired->instance.reset();
  fs::remove_all(runtime);
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}
BENCHMARK(BM_PttStartToVerbTaken)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
