// Helpers of the supervisor tests: stand-in servers in a chosen mode, a settable
// clock, the processes a test left, and running a task to its end.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/runtime.h"
#include "core/llm/local_runtime/supervisor.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm::testing {

inline const std::filesystem::path kStandin = DRAVO_LLM_STANDIN;

// An executable that runs the stand-in in `mode` (the shell is replaced, so the pid
// is the stand-in's).
inline std::filesystem::path standin_in_mode(const std::filesystem::path& dir, const std::string& mode) {
  const auto path = dir / ("standin-" + mode);
  write_file(path, "#!/bin/sh\nDRAVO_STANDIN_MODE=" + mode + " exec " + kStandin.string() + " \"$@\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> offset_ns = std::make_shared<std::atomic<int64_t>>(0);
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [o = offset_ns, b = base] { return b + std::chrono::nanoseconds(o->load()); };
  }
  void set(std::chrono::nanoseconds t) { offset_ns->store(t.count()); }
  std::chrono::steady_clock::time_point at(std::chrono::nanoseconds t) const { return base + t; }
};

// Options for stand-in servers: any executable passes the check. A start that succeeds
// returns as soon as the server is ready, so the deadline only bounds a broken one.
inline SupervisorOptions standin_options(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  SupervisorOptions o;
  o.start_deadline = deadline;
  o.verify = [](const std::filesystem::path&) { return Status<runtime_asset::RuntimeAssetError>{}; };
  return o;
}

inline LaunchPlan plan_for(const std::filesystem::path& exe, const std::filesystem::path& model,
                           const std::string& alias = "tiny") {
  LocalModelSpec spec;
  spec.id = alias;
  LaunchPlan plan = LaunchPlan::for_spec(spec, exe, model, ComputeBackend::Cpu, 0);
  plan.threads = kTestServerThreads;
  return plan;
}

// Live (not zombie) processes whose parent is this process and whose program is `exe`.
inline size_t live_children_running(const std::filesystem::path& exe) {
  size_t n = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while the list is read: its file then reads as nothing (a line
    // read keeps the read's error in the stream, where the iterator read throws it).
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    const std::string rest = stat.substr(close + 4);
    const std::string ppid = rest.substr(0, rest.find(' '));
    if (ppid != self || state == 'Z') continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "exe", ec) == exe) ++n;
  }
  return n;
}

// After a SIGKILL of our child: returns once its exit can be collected (every thread
// gone), without collecting it, so the product's non-blocking wait is sure to see it.
inline void await_reapable(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

template <typename T>
T run(rt::Task<T> task) {
  auto joined = rt::Runtime::shared().block_on(std::move(task));
  if (!joined) throw std::runtime_error(joined.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*joined);
}

}  // namespace dravo::llm::testing
