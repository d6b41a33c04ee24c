/*
 * Lets one process per folder become the primary by taking a non-blocking `flock`, and turns a
 * later one into a client that asks the primary to show its window. `acquire` checks the folder,
 * takes the lock, replaces the socket file, binds, listens and then starts the listener thread, in
 * that order. That thread runs `serve`, which drops peers of other users and passes one request
 * line to `answer`. The push-to-talk handler is shared between threads under `ptt_mu_`; the other
 * fields `serve` reads are set before the thread starts.
 */
#include "app/shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::shell {

namespace {

constexpr std::string_view kTarget = "dravo_app::single_instance";
constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";

std::string os_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("could not {} {}: {}", what, path.string(), os_error_message(errno));
}

// The folder exists as a real directory of ours with no access for anyone else.
Status<std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_text("create folder", dir));
  struct stat st {};
  // `lstat` looks at the entry itself: `mkdir` also reports EEXIST for a link, and `stat` would
  // follow it to its target.
  if (::lstat(dir.c_str(), &st) != 0) return Err(os_text("inspect", dir));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    return Err(fmt::format("{} is not a folder (a link or another file is in its place)", dir.string()));
  if (st.st_uid != ::getuid()) return Err(fmt::format("{} belongs to another user", dir.string()));
  // A folder at 0755 gives 0755 & 0077 = 0055 and is tightened; one at 0700 is left alone.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return Err(os_text("restrict", dir));
  return {};
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

// Asks the copy that holds the lock to show its window. It may still be between taking
// the lock and listening, so a refused connection is tried again for a short while.
Status<std::string> ask_other_to_show(const std::filesystem::path& socket_path) {
  const sockaddr_un addr = socket_address(socket_path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err(os_text("open a socket for", socket_path));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      timeval limit{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      const bool sent = socket_send_all(fd, kShow);
      const std::string answer = sent ? socket_read_line(fd) : std::string();
      ::close(fd);
      if (answer == kShown) return {};
      return Err(std::string("the running copy did not answer the show request"));
    }
    const int err = errno;
    ::close(fd);
    // ENOENT means the primary has not bound its socket yet, ECONNREFUSED that nobody listens on
    // it yet. The deadline is checked after a failed try, so there is at least one try, with later
    // ones 50 ms apart.
    if ((err != ENOENT && err != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
      // `os_text` reads `errno`, which `close` may have changed.
      errno = err;
      return Err(os_text("reach the running copy at", socket_path));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void SingleInstance::set_ptt_handler(PttHandler handler) {
  std::lock_guard lock(ptt_mu_);
  on_ptt_ = std::move(handler);
}

Result<SingleInstance::Acquired, std::string> SingleInstance::acquire(const std::filesystem::path& dir,
                                                                      std::function<void()> on_show) {
  if (auto ok = ensure_private_dir(dir); !ok) return Err(ok.error());
  const std::filesystem::path lock_path = dir / "instance.lock";
  const std::filesystem::path socket_path = dir / "instance.sock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return Err(os_text("open", lock_path));
  // The lock belongs to this opening of the file, so a second `acquire` in the same process is
  // turned away too.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return Err(os_text("lock", lock_path));
    }
    if (auto shown = ask_other_to_show(socket_path); !shown) return Err(shown.error());
    return Acquired{Outcome::ShownOther, nullptr};
  }

  // From here `self` owns the lock descriptor, so an early error return releases it through the
  // destructor.
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = lock_fd;
  self->socket_path_ = socket_path;
  self->on_show_ = std::move(on_show);
  // Holding the lock: whatever socket file is there belongs to a copy that is gone.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return Err(os_text("remove the stale", socket_path));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(os_text("open a socket for", socket_path));
  self->listen_fd_ = fd;
  const sockaddr_un addr = socket_address(socket_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return Err(os_text("bind", socket_path));
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(fd, 8) != 0) return Err(os_text("listen on", socket_path));
  // The thread keeps a plain pointer: moving the `unique_ptr` does not move the object, and the
  // destructor joins before the fields go away.
  SingleInstance* raw = self.get();
  self->listener_ = std::thread([raw] {
    set_current_thread_name("dravo-instance");
    raw->serve();
  });
  return Acquired{Outcome::Primary, std::move(self)};
}

void SingleInstance::serve() {
  while (true) {
    const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    // A failed credential lookup counts as another user.
    const bool ours = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    if (!ours) {
      log::warn(kTarget, "refused a request from a process of another user", {{"uid", int64_t(cred.uid)}});
      ::close(peer);
      continue;
    }
    timeval limit{2, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const std::string reply = answer(socket_read_line(peer));
    // An empty reply means an unknown request; the peer sees the connection close without an
    // answer.
    if (!reply.empty()) socket_send_all(peer, reply);
    ::close(peer);
  }
}

std::string SingleInstance::answer(const std::string& request) {
  if (request == kShow) {
    if (on_show_) on_show_();
    return std::string(kShown);
  }
  std::string_view line(request);
  if (!line.starts_with(kPttPrefix) || !line.ends_with('\n')) return {};
  line.remove_prefix(kPttPrefix.size());
  line.remove_suffix(1);
  auto verb = parse_ptt_verb(line);
  if (!verb) return std::string(kPttRefused);
  // Copied under the lock and called outside it, so `set_ptt_handler` does not wait for a running
  // handler. A handler that was just replaced may therefore still be called or running.
  PttHandler handler;
  {
    std::lock_guard lock(ptt_mu_);
    handler = on_ptt_;
  }
  return std::string(handler && handler(*verb) ? kPttTaken : kPttRefused);
}

SingleInstance::~SingleInstance() {
  // Wakes `accept4` with an error so that `serve` returns. The descriptor is closed after the
  // join, or its number could be reused while the listener still uses it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // Last, because once the lock is free another copy may bind the same path, and a later unlink
  // would remove its socket.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace dravo::shell
