// Starting the local inference server and its device listing as child processes.
//
// Unlike `run_child` (core/base), these children outlive the call: the caller gets
// the pid and the read ends of standard output and standard error. Everything the
// child needs (argument and environment vectors, descriptors) is made before it
// starts (`start_child_process`), every descriptor of ours is O_CLOEXEC, and the child
// only `dup2`s, asks for SIGKILL when the starting thread dies (PR_SET_PDEATHSIG,
// exiting at once when the parent is already gone), writes its pid into a spawn claim
// when given one and `execve`s. The starting thread must therefore live as long as the
// child should.
//
// Functions are safe to call from any thread; a `ChildProcess` is used by one owner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace dravo::llm {

// An input/output failure with the kind callers tell apart.
struct IoError {
  enum class Kind : uint8_t { Other, TimedOut, InvalidData };
  Kind kind = Kind::Other;
  std::string message;
  std::string to_string() const { return message; }
  bool operator==(const IoError&) const = default;
};

// "20s", "1.5s", "250ms": the short form of a duration.
std::string short_duration(std::chrono::milliseconds d);

// A process to start: program (no PATH search), arguments after the program name,
// and the variables set over the inherited environment.
struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;

  void set_env(std::string name, std::string value);
  // The value this command sets, if it sets the variable.
  std::optional<std::string> env_value(std::string_view name) const;
  bool operator==(const ProcessCommand&) const = default;
};

// An owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A started child: its pid and, once collected, its wait status.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Never kills or waits: whoever owns the child does that explicitly.
  ~ChildProcess() = default;

  pid_t pid() const { return pid_; }
  const std::optional<int>& status() const { return status_; }
  // Without blocking: the wait status when the child has exited (then collected).
  Result<std::optional<int>, IoError> try_wait();
  // Blocks until the child exits, repeating an interrupted wait.
  Result<int, IoError> wait();
  // SIGKILL; false when the signal could not be sent.
  bool kill() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct SpawnedProcess {
  ChildProcess child;
  UniqueFd stdout_fd;  // read ends; standard input is /dev/null
  UniqueFd stderr_fd;
};

// Starts `command`. With `claim_fd` >= 0 the child writes its pid and a line feed
// through it before the program replaces it. A failure of the program to start
// (missing, not executable) is returned here, not discovered later.
Result<SpawnedProcess, IoError> spawn_process(const ProcessCommand& command, int claim_fd = -1);

struct ProcessOutput {
  int status = 0;  // the wait status
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs the command with both output streams read to their end on two threads; past
// `timeout` the child is killed and "timed out after {short duration}" returned.
Result<ProcessOutput, IoError> output_with_timeout(const ProcessCommand& command, std::chrono::milliseconds timeout);

}  // namespace dravo::llm

DRAVO_FORMAT_AS_STRING(dravo::llm::IoError);
