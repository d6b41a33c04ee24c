/*
 * Runs another program and collects its exit and standard output within a time limit. `run_child`
 * builds the argument and environment arrays and the pipes first, then starts a child that borrows
 * this process's memory until it execs. The parent then polls three things at once: the output
 * pipe, a pipe that carries errno if the exec fails, and the child's exit. It signals the process
 * group before reaping the child, because the unreaped child is what keeps the group id from being
 * reused.
 */
#include "core/base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/base/atomic_file.h"

namespace dravo {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor. `reset` may be called early and again by the destructor, since -1
// marks it as closed already.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Only async-signal-safe calls before the exec: the parent has other threads, and one of
// them may hold a lock (malloc's, the logger's) while the child runs.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int out_fd, int null_fd,
                             int err_fd, bool quiet_stderr, pid_t parent) {
  ::setpgid(0, 0);
  // Done before the dup2 calls, so a child whose parent is already gone exits without going
  // further.
  prepare_owned_child(parent);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  // The dup2 copies do not carry O_CLOEXEC, so descriptors 0 to 2 survive the exec while the
  // originals close.
  if (quiet_stderr) ::dup2(null_fd, 2);
  exec_or_report(program, argv, envp, err_fd);
}

// Called by number through `syscall`; gives -1 where the kernel lacks it, and `run_child` then
// falls back to timed checks.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct ChildEntry {
  int (*entry)(void*);
  void* arg;
};

int child_entry(void* p) {
  // A handler run here would run on the parent's memory: every caught signal goes back to
  // its default (as the exec does anyway) before the child unblocks any.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    // Default and ignored signals stay as they are. A SIGINFO handler is always a caught one, so
    // it never takes this shortcut.
    if (!(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  const auto* start = static_cast<const ChildEntry*>(p);
  return start->entry(start->arg);
}

}  // namespace

pid_t start_child_process(int (*entry)(void*), void* arg) {
  constexpr size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  sigset_t all, old;
  // The child inherits this full mask, so no handler of ours can run in it on the shared memory
  // before `child_entry` has reset them.
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ChildEntry start{entry, arg};
  // The stack grows downwards, so the child gets the top end of the mapping. CLONE_VFORK holds
  // this thread until the child execs or exits, which is why `start` may live in this frame and
  // the stack can be unmapped right after.
  const pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  // Kept because the clean-up calls below may overwrite errno, which callers read when the pid is
  // -1.
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  errno = e;
  return pid;
}

void prepare_owned_child(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after it was set, so an earlier death is
  // caught by comparing pids.
  if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  // An ignored SIGPIPE would stay ignored across the exec, so it is reset explicitly.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
}

void exec_or_report(const char* program, char* const* argv, char* const* envp, int report_fd) {
  ::execve(program, argv, envp);
  const int e = errno;
  (void)!::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

std::string ChildExit::describe(std::chrono::milliseconds limit) const {
  switch (kind) {
    case Kind::Exited: return fmt::format("exited with status {}", code);
    case Kind::Signalled: return fmt::format("killed by signal {} ({})", code, ::strsignal(code));
    case Kind::TimedOut: return fmt::format("timed out after {} ms", limit.count());
  }
  return {};
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir.front() != '/') continue;  // relative entries are not searched
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // X_OK also succeeds for a folder that can be entered, hence the second test for a regular
    // file.
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("/proc/self/exe") : p;
}

Result<ChildExit, Error> run_child(const ChildCommand& command) {
  const std::string program = command.program.string();
  auto fail = [&](int code) {
    return Err(Error{fmt::format("could not start {}: {}", program, os_error_message(code))});
  };

  // Everything the child needs is prepared before it starts.
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // Pointers into `args` are taken only after its last insertion; growing it later could move the
  // strings and leave them dangling. The same holds for `env` below.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The inherited PATH is left out when a replacement follows, so the child never sees two
    // entries.
    if (command.path && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env.emplace_back(*e);
  }
  if (command.path) env.push_back("PATH=" + *command.path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno);
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(errno);
  Fd err_r(err[0]), err_w(err[1]);
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.fd < 0) return fail(errno);

  // Read before the start, for the child to compare with its own getppid.
  const pid_t parent = ::getpid();
  auto body = [&] {
    exec_child(program.c_str(), argv.data(), envp.data(), out_w.fd, null_fd.fd, err_w.fd, command.quiet_stderr, parent);
  };
  // The call returns once the child has exec'd or exited, so its own setpgid has run.
  const pid_t pid = start_child_process(body);
  if (pid < 0) return fail(errno);
  // While our own copies of the write ends stay open, neither pipe could ever report end of file.
  out_w.reset();
  err_w.reset();
  null_fd.reset();

  const auto deadline = Clock::now() + command.time_limit;
  Fd exited(pidfd_open(pid));
  ChildExit result;
  int exec_errno = 0;
  bool out_open = true, err_open = true, timed_out = false, leader_gone = false;
  char buf[4096];
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, pid_i = -1;
    if (out_open) fds[out_i = n++] = {out_r.fd, POLLIN, 0};
    if (err_open) fds[err_i = n++] = {err_r.fd, POLLIN, 0};
    if (exited.fd >= 0) fds[pid_i = n++] = {exited.fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // `left` is cut to whole milliseconds, so less than one remaining already counts as the limit.
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // Without a pid descriptor (old kernels) the exit is polled for.
    const int wait_ms = exited.fd >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<long>(left, 20));
    const int r = ::poll(fds, n, wait_ms);
    if (r < 0 && errno != EINTR) break;
    if (out_i >= 0 && fds[out_i].revents) {
      const ssize_t got = ::read(out_r.fd, buf, sizeof buf);
      // Output can end while the child still runs; the loop then goes on waiting for the exit
      // alone.
      if (got <= 0) {
        out_open = false;
      } else if (result.output.size() < command.max_output_bytes) {
        // With a cap of 1000, a first read of 4096 bytes appends 1000; later reads append nothing
        // but still empty the pipe, so the child does not block on it.
        result.output.append(
            buf, std::min<size_t>(static_cast<size_t>(got), command.max_output_bytes - result.output.size()));
      }
    }
    if (err_i >= 0 && fds[err_i].revents) {
      // A successful exec closes the write end and this read gets 0 bytes; a failed one delivers a
      // whole int.
      if (::read(err_r.fd, &exec_errno, sizeof exec_errno) != sizeof exec_errno) exec_errno = 0;
      err_open = false;
    }
    const bool gone = exited.fd >= 0 ? (pid_i >= 0 && fds[pid_i].revents != 0) : [&] {
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so its pid stays reserved for the kill and waitpid
      // below. `si_pid` stays 0 while it has not exited.
      return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }();
    if (gone) leader_gone = true;
    if (gone && !out_open) break;
    if (gone && out_open) {
      // Drain what is left without waiting: a grandchild may hold the pipe open.
      pollfd p{out_r.fd, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0) {
        const ssize_t got = ::read(out_r.fd, buf, sizeof buf);
        if (got <= 0) break;
        if (result.output.size() < command.max_output_bytes)
          result.output.append(
              buf, std::min<size_t>(static_cast<size_t>(got), command.max_output_bytes - result.output.size()));
      }
      break;
    }
  }
  // The whole group goes, whether the leader exited or not (it is not reaped yet, so
  // its group id cannot have been reused), unless what is left is meant to live on.
  if (!(command.leaves_program && leader_gone && !timed_out)) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked first, because a failed exec also shows up as an ordinary exit with status 127.
  if (exec_errno != 0) return fail(exec_errno);
  if (timed_out) {
    result.kind = ChildExit::Kind::TimedOut;
  } else if (WIFSIGNALED(status)) {
    result.kind = ChildExit::Kind::Signalled;
    result.code = WTERMSIG(status);
  } else {
    result.kind = ChildExit::Kind::Exited;
    result.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace dravo
