// Helpers of the local-runtime tests: temporary folders, files, and child processes
// that are always killed and reaped.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/llm/local_runtime/process.h"

namespace dravo::llm::testing {

// Server threads of a llama-server a test starts itself. Its threads meet at a spinning
// barrier after every step: with more of them than the cores free to it (a loaded
// machine, tests side by side) each step waits out other processes' time slices, and a
// pass of under a second took 10-40 s. One thread never waits for another.
inline constexpr uint32_t kTestServerThreads = 1;

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "dravo-llm-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A child that the test owns: killed and reaped at scope exit if still there.
struct ChildGuard {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  explicit ChildGuard(pid_t p) : pid(p) {}
  ChildGuard(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  bool running() {
    if (reaped) return false;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }
  // Waits for the exit: true when the child died of `sig`.
  bool reaped_by_signal(int sig) {
    if (!reaped) {
      if (::waitpid(pid, &status, 0) != pid) return false;
      reaped = true;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
  }
};

// The stand-in, run from `exe`, silent and alive until killed.
inline pid_t start_standin(const std::filesystem::path& exe) {
  ProcessCommand cmd;
  cmd.program = exe;
  cmd.set_env("DRAVO_STANDIN_MODE", "closed-streams");
  auto spawned = spawn_process(cmd);
  if (!spawned) return -1;
  return spawned->child.pid();
}

// The pid of a process that has exited and been reaped.
inline pid_t reaped_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  int st = 0;
  ::waitpid(p, &st, 0);
  return p;
}

}  // namespace dravo::llm::testing
