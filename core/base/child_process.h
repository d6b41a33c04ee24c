// The one way the system runs another program: an argument vector (never a shell),
// a time limit, the child in a process group of its own that is killed whole when
// the limit passes, and the child killed when the thread that started it dies
// (PR_SET_PDEATHSIG). Descriptors of this process are all O_CLOEXEC, so the child
// inherits only standard input (/dev/null), standard output (a pipe read here) and
// standard error (ours).
//
// `run_child` blocks the calling thread until the child has exited or been killed.
// Safe to call from any thread, concurrently.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace dravo {

struct ChildCommand {
  std::filesystem::path program;  // run as given: no search of PATH
  std::vector<std::string> args;  // argv[1...]; argv[0] is `program`
  std::chrono::milliseconds time_limit{10'000};
  size_t max_output_bytes = 64 * 1024;  // standard output beyond this is read and dropped
  // PATH for the child in place of this process's; the rest of the environment is inherited.
  std::optional<std::string> path = std::nullopt;
  // Standard error goes to /dev/null instead of ours.
  bool quiet_stderr = false;
  // The child starts a program meant to outlive it (`setsid --fork`): once the child has
  // exited its process group is left alone, since the program it forked may not have left
  // the group yet. A child that runs past its time limit is still killed with its group.
  bool leaves_program = false;
};

struct ChildExit {
  enum class Kind { Exited, Signalled, TimedOut };
  Kind kind = Kind::Exited;
  int code = 0;        // exit status, or the signal number when Signalled
  std::string output;  // what the child wrote to standard output
  bool exited_with(int status) const { return kind == Kind::Exited && code == status; }
  // "exited with status 3", "killed by signal 7 (Bus error)", "timed out after 2000 ms"
  std::string describe(std::chrono::milliseconds limit) const;
};

// Errors are the start failing ("could not start {program}: ...").
Result<ChildExit, Error> run_child(const ChildCommand& command);

// The executable regular file `name` (a plain name, no slash) in the first absolute
// folder of PATH that holds one; relative PATH entries are not searched.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// This executable, for re-executing it in another mode.
std::filesystem::path current_executable();

// Starts a process that runs `entry(arg)` (or `body()`) on a stack of its own while it shares this
// process's memory, until it execs or exits; the calling thread waits until then
// (clone with CLONE_VM | CLONE_VFORK, as posix_spawn starts its children). Unlike fork,
// nothing of the address space is copied: a fork holds the process's memory-map lock
// for the whole copy, and every page fault of every other thread (the audio threads'
// too) waits behind it, for as long as a busy machine leaves the forking thread
// unscheduled. `body` makes async-signal-safe calls only, writes no memory but its own
// stack and never returns (it execs or `_exit`s); it starts with every signal blocked
// and every caught signal back at its default. Returns the pid, or -1 with errno set.
pid_t start_child_process(int (*entry)(void*), void* arg);
template <class Body>
pid_t start_child_process(Body& body) {
  return start_child_process(
      [](void* b) -> int {
        (*static_cast<Body*>(b))();
        return 127;
      },
      &body);
}

// For a child we own, before its exec (async-signal-safe calls only): it dies with the
// thread that started it (PR_SET_PDEATHSIG), or exits 127 at once when `parent` is gone
// already; it goes on with no signal blocked and SIGPIPE at its default.
void prepare_owned_child(pid_t parent);
// Runs `program`; when that fails, writes errno to `report_fd` and exits 127.
[[noreturn]] void exec_or_report(const char* program, char* const* argv, char* const* envp, int report_fd);

}  // namespace dravo
