/*
 * Starts child processes with piped output and collects their exit status. `spawn_process`
 * prepares the arguments, environment and pipes before the fork, then reads a report pipe until
 * the child has either reached its exec or sent an errno, so a failed start comes back as an error
 * and not as an odd exit status. `ChildProcess` reaps its pid once and remembers the status.
 * `output_with_timeout` combines the two, draining both outputs on separate threads while it polls
 * for the exit.
 */
#include "core/llm/local_runtime/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/child_process.h"

extern char** environ;

namespace dravo::llm {
namespace {

IoError os_io(std::string_view what, int code) {
  return {IoError::Kind::Other, fmt::format("{}: {}", what, os_error_message(code))};
}

// Only async-signal-safe calls before the exec: other threads of the parent may hold
// locks (malloc's, the logger's) while the child runs.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int null_fd, int out_fd,
                             int err_fd, int claim_fd, int report_fd, pid_t parent) {
  prepare_owned_child(parent);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  if (claim_fd >= 0) {
    // The pid in decimal and a line feed, with one write; its result is ignored.
    char buf[24];
    size_t n = 0;
    char digits[16];
    size_t d = 0;
    // Formatted by hand because the usual formatting functions may allocate or lock. Digits come
    // out lowest first, so 4711 is stored as 1, 1, 7, 4 and then copied backwards.
    for (unsigned long v = static_cast<unsigned long>(::getpid()); v > 0 || d == 0; v /= 10)
      digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0) buf[n++] = digits[--d];
    buf[n++] = '\n';
    (void)!::write(claim_fd, buf, n);
  }
  exec_or_report(program, argv, envp, report_fd);
}

}  // namespace

// Whole seconds print as such (2000 is "2s"), longer times as a trimmed fraction (1500 is "1.5s")
// and the rest in milliseconds (250 is "250ms").
std::string short_duration(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms >= 1000) {
    // The padding to three digits matters: 1050 leaves 50, which must become "050" and then
    // "1.05s", not "1.5s". The fraction is not zero here, so trimming stops before the string is
    // empty.
    std::string frac = fmt::format("{:03}", ms % 1000);
    while (frac.back() == '0') frac.pop_back();
    return fmt::format("{}.{}s", ms / 1000, frac);
  }
  return fmt::format("{}ms", ms);
}

// Replaces an existing value in place, so a name set through here occurs once and `env_value`,
// which returns the first match, finds the latest value.
void ProcessCommand::set_env(std::string name, std::string value) {
  for (auto& [n, v] : env)
    if (n == name) {
      v = std::move(value);
      return;
    }
  env.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> ProcessCommand::env_value(std::string_view name) const {
  for (const auto& [n, v] : env)
    if (n == name) return v;
  return std::nullopt;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The source loses its pid, so it can no longer wait for or signal the child; a status already
// collected is copied along.
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  pid_ = std::exchange(o.pid_, -1);
  status_ = o.status_;
  return *this;
}

Result<std::optional<int>, IoError> ChildProcess::try_wait() {
  // A reaped pid cannot be waited for again, so the remembered status must be answered first.
  if (status_) return status_;
  if (pid_ <= 0) return Err(IoError{IoError::Kind::Other, "no child to wait for"});
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r < 0) return Err(os_io("could not wait for the child", errno));
  // With WNOHANG a result of 0 means the child is still running, reported as an empty optional and
  // not as an error.
  if (r == 0) return std::optional<int>{};
  status_ = st;
  return status_;
}

Result<int, IoError> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Err(IoError{IoError::Kind::Other, "no child to wait for"});
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) break;
    // A signal handled by this thread can interrupt the wait without the child having changed
    // state.
    if (r < 0 && errno == EINTR) continue;
    return Err(os_io("could not wait for the child", errno));
  }
  status_ = st;
  return st;
}

// The check on the pid matters: to kill(2), -1 means every process the caller may signal and 0 its
// own process group.
bool ChildProcess::kill() const { return pid_ > 0 && ::kill(pid_, SIGKILL) == 0; }

Result<SpawnedProcess, IoError> spawn_process(const ProcessCommand& command, int claim_fd) {
  const std::string program = command.program.string();
  // The code is a parameter, so errno is read before the formatting can change it.
  const auto fail = [&](int code) { return Err(os_io(fmt::format("could not start {}", program), code)); };

  std::vector<std::string> args;
  args.reserve(command.args.size() + 1);
  args.push_back(program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  // Pointers are taken only once `args` is complete; growing it afterwards could move the strings
  // and leave them dangling. The same holds for `envs` below.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The inherited environment with this command's variables set over it.
  std::vector<std::string> envs;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // A variable the command sets is left out here, so the child does not see the same name twice.
    if (!command.env_value(name)) envs.emplace_back(entry);
  }
  for (const auto& [n, v] : command.env) envs.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2], report[2];
  // Each pair goes into owners straight away, so a later failure closes everything opened so far.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd err_r(err[0]), err_w(err[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  UniqueFd report_r(report[0]), report_w(report[1]);
  // Close-on-exec like the pipes: dup2 clears that flag on the copies at 0, 1 and 2, so those
  // survive the exec while the originals close.
  UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd) return fail(errno);

  // Taken before the fork, since in the child getpid would give the child's own pid.
  const pid_t parent = ::getpid();
  auto body = [&] {
    exec_child(program.c_str(), argv.data(), envp.data(), null_fd.get(), out_w.get(), err_w.get(), claim_fd,
               report_w.get(), parent);
  };
  const pid_t pid = start_child_process(body);
  if (pid < 0) return fail(errno);
  // The parent must drop its write ends: while it held them, the output pipes would never reach
  // end of file and the read of the report pipe below could block forever.
  out_w.reset();
  err_w.reset();
  report_w.reset();
  null_fd.reset();

  // The report pipe closes at a successful exec; an errno arrives when it failed.
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_r.get(), &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ChildProcess child(pid);
  // A full int is the errno of a failed exec; end of file (0 bytes) means the exec succeeded. The
  // failed child is reaped before returning so that no zombie stays.
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    (void)child.wait();
    return fail(exec_errno);
  }
  return SpawnedProcess{std::move(child), std::move(out_r), std::move(err_r)};
}

Result<ProcessOutput, IoError> output_with_timeout(const ProcessCommand& command, std::chrono::milliseconds timeout) {
  auto spawned = spawn_process(command);
  if (!spawned) return Err(spawned.error());
  // Each reader owns its descriptor and buffer, so a detached reader outlives us safely.
  const auto reader = [](UniqueFd fd) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    std::thread([promise, fd = std::move(fd)]() mutable {
      std::string bytes;
      char buf[8192];
      for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, and what was read so far is still
        // delivered.
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
      }
      fd.reset();
      promise->set_value(std::move(bytes));
    }).detach();
    return future;
  };
  // The readers start before the polling: a child that fills a pipe nobody drains would block in
  // its write and never exit.
  auto out = reader(std::move(spawned->stdout_fd));
  auto err = reader(std::move(spawned->stderr_fd));
  ChildProcess& child = spawned->child;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto exited = child.try_wait();
    if (!exited) return Err(exited.error());
    if (*exited) break;
    // Checked after `try_wait`, so a child that has already exited counts as finished even past
    // the deadline, and a timeout of zero still gets one look.
    if (std::chrono::steady_clock::now() >= deadline) {
      // Killed, then waited for, so no zombie is left. The output read so far is dropped;
      // destroying a promise's future does not block on the reader.
      child.kill();
      (void)child.wait();
      return Err(IoError{IoError::Kind::TimedOut, "timed out after " + short_duration(timeout)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ProcessOutput result;
  result.status = *child.status();
  // Waits for the reader to reach end of file, so output still in the pipe when the child exited
  // is included.
  result.stdout_bytes = out.get();
  result.stderr_bytes = err.get();
  return result;
}

}  // namespace dravo::llm
