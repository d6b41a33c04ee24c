/*
 * Wraps non-blocking descriptors for use in coroutines: each operation tries the system call first
 * and suspends only when the kernel would block, then tries again after a wakeup. Waiting goes
 * through ReadyTrigger, which pairs an Asio wait with an immediate poll, so Asio reports readiness
 * while the bytes move through plain system calls. The line reader and the local socket functions
 * are built on these operations. Tasks refer to the AsyncFd they were called on, so it must stay
 * in place until they end.
 */
#include "core/base/runtime_io.h"

#include <asio/posix/stream_descriptor.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/base/runtime_asio.h"

namespace dravo::rt {

// Members are destroyed in reverse order, so desc leaves the I/O context before core can release
// it. Keep core declared first; the constructor also reads it to build desc.
struct AsyncFd::Impl {
  std::shared_ptr<detail::Core> core;  // keeps the I/O context alive while registered
  asio::posix::stream_descriptor desc;
  Impl(std::shared_ptr<detail::Core> c, int fd) : core(std::move(c)), desc(detail::io_context_of(*core), fd) {}
};

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A zero timeout makes this a check that never waits. Hang-ups and errors count as ready too, so
// the caller's next system call gets to report them.
bool ready_now(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Readiness as a trigger. The wait is queued with the driver first and the descriptor
// polled after, so an event that came between the caller's EAGAIN and the queueing
// still wakes the task (the driver's notifications are edge-triggered).
struct ReadyTrigger {
  AsyncFd::Impl* impl;
  bool write;
  bool arm(const std::shared_ptr<detail::Waker>& w) {
    impl->desc.async_wait(write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read,
                          [w](const std::error_code& ec) {
                            // An aborted wait comes from disarm() or close() and must not wake the
                            // task. Other errors do wake it, and the repeated system call then
                            // shows what happened.
                            if (ec != asio::error::operation_aborted) w->fire();
                          });
    if (ready_now(impl->desc.native_handle(), write ? POLLOUT : POLLIN)) w->fire();
    return true;
  }
  void disarm(const std::shared_ptr<detail::Waker>&, detail::Waker::Disarmed) {
    std::error_code ignored;
    impl->desc.cancel(ignored);
  }
};

auto ready(AsyncFd::Impl* impl, bool write) { return detail::TriggerAwait(ReadyTrigger{impl, write}); }

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

AsyncFd::AsyncFd() = default;
AsyncFd::AsyncFd(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
AsyncFd::AsyncFd(AsyncFd&&) noexcept = default;
// The descriptor held before is closed first. Without the self check, assigning an object to
// itself would close its own descriptor.
AsyncFd& AsyncFd::operator=(AsyncFd&& o) noexcept {
  if (this != &o) {
    close();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
AsyncFd::~AsyncFd() { close(); }

// Takes ownership of a non-negative fd even on failure, when it is closed here, so callers must
// not close it again. The descriptor is registered with the runtime current at the call.
Result<AsyncFd, std::error_code> AsyncFd::adopt(int fd) {
  if (fd < 0) return Err(std::make_error_code(std::errc::bad_file_descriptor));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // Saved before close(), which may overwrite errno.
    auto e = last_error();
    ::close(fd);
    return Err(e);
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  try {
    return AsyncFd(std::make_shared<Impl>(detail::current_core(), fd));
  } catch (const std::system_error& e) {
    ::close(fd);
    return Err(e.code());
  }
}

bool AsyncFd::valid() const { return impl_ && impl_->desc.is_open(); }
int AsyncFd::fd() const { return valid() ? impl_->desc.native_handle() : -1; }

void AsyncFd::close() {
  if (!impl_) return;
  std::error_code ignored;
  impl_->desc.close(ignored);
  impl_.reset();
}

// A result of 0 for a non-empty buffer means end of file. The span is not copied, so its memory
// must outlive the task.
Task<Result<std::size_t, std::error_code>> AsyncFd::read_some(std::span<char> buf) {
  if (!valid()) co_return Err(std::make_error_code(std::errc::bad_file_descriptor));
  for (;;) {
    const ssize_t n = ::read(fd(), buf.data(), buf.size());
    if (n >= 0) co_return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) co_return Err(last_error());
    co_await ready(impl_.get(), false);
  }
}

// Partial writes are normal: if 4 of 10 bytes are accepted, the loop goes on with the other 6.
// After an error some bytes may already have been sent, and the count is not reported. The viewed
// bytes must outlive the task.
Task<Status<std::error_code>> AsyncFd::write_all(std::string_view bytes) {
  if (!valid()) co_return Err(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    // A socket whose peer has gone answers EPIPE here, never SIGPIPE: the process may
    // not ignore the signal (a library must not rely on it).
    ssize_t n = ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Pipes and other non-sockets refuse send() with ENOTSOCK, so they use write(), whose errno is
    // then judged below.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd(), bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (!would_block(errno)) co_return Err(last_error());
    co_await ready(impl_.get(), true);
  }
  co_return Status<std::error_code>{};
}

Task<Status<std::error_code>> AsyncFd::readable() {
  if (!valid()) co_return Err(std::make_error_code(std::errc::bad_file_descriptor));
  if (!ready_now(fd(), POLLIN)) co_await ready(impl_.get(), false);
  co_return Status<std::error_code>{};
}

Task<Status<std::error_code>> AsyncFd::writable() {
  if (!valid()) co_return Err(std::make_error_code(std::errc::bad_file_descriptor));
  if (!ready_now(fd(), POLLOUT)) co_await ready(impl_.get(), true);
  co_return Status<std::error_code>{};
}

// The copy can be closed on its own but shares the open file description, including O_NONBLOCK. It
// joins the current runtime, which need not be the one of the original.
Result<AsyncFd, std::error_code> AsyncFd::dup() const {
  if (!valid()) return Err(std::make_error_code(std::errc::bad_file_descriptor));
  const int copy = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Err(last_error());
  return adopt(copy);
}

// Acts on the socket itself, so duplicates can no longer write either; reading still works.
Status<std::error_code> AsyncFd::shutdown_write() const {
  if (!valid()) return Err(std::make_error_code(std::errc::bad_file_descriptor));
  if (::shutdown(fd(), SHUT_WR) != 0) return Err(last_error());
  return {};
}

LineReader::LineReader(AsyncFd fd, std::size_t max_line) : fd_(std::move(fd)), max_line_(max_line), buf_(8192, '\0') {}

Task<std::pair<LineReader::Got, std::string>> LineReader::next() {
  for (;;) {
    if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
      // The limit counts the line feed. With max_line_ 5, "abcd\n" has nl 4 and passes, while
      // "abcde\n" has nl 5 and is too long.
      const bool too_long = skipping_ || nl >= max_line_;
      std::string line = too_long ? std::string() : pending_.substr(0, nl + 1);
      pending_.erase(0, nl + 1);
      // Bytes left after the line may hold further lines, so the next search starts at the front
      // and may need no read.
      scanned_ = 0;
      skipping_ = false;
      co_return std::pair{too_long ? Got::TooLong : Got::Line, std::move(line)};
    }
    if (skipping_ || pending_.size() >= max_line_) {
      // The rest of an over-long line is read and dropped up to its line feed.
      skipping_ = true;
      pending_.clear();
    }
    // What is pending holds no line feed, so the next search covers new bytes only.
    scanned_ = pending_.size();
    auto read = fd_.read_some(buf_);
    auto n = co_await std::move(read);
    // End of file and read errors both give End, and a last piece without a line feed is not
    // returned.
    if (!n || *n == 0) co_return std::pair{Got::End, std::string()};
    pending_.append(buf_.data(), *n);
  }
}

Task<Result<AsyncFd, std::error_code>> connect_local(std::string path) {
  sockaddr_un addr{};
  // The size must stay below that of sun_path so that a zero byte from the cleared struct ends the
  // path. An embedded zero would cut the name short.
  if (path.find('\0') != std::string::npos || path.size() >= sizeof(addr.sun_path))
    co_return Err(std::make_error_code(std::errc::filename_too_long));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) co_return Err(last_error());
  auto adopted = AsyncFd::adopt(fd);
  if (!adopted) co_return Err(adopted.error());
  AsyncFd sock = std::move(*adopted);
  int rc;
  do {
    rc = ::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) co_return Err(last_error());
    auto writable = sock.writable();
    if (auto w = co_await std::move(writable); !w) co_return Err(w.error());
    // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) co_return Err(last_error());
    if (err != 0) co_return Err(std::error_code(err, std::system_category()));
  }
  co_return sock;
}

Task<Result<AsyncFd, std::error_code>> accept_local(AsyncFd& listener) {
  for (;;) {
    if (!listener.valid()) co_return Err(std::make_error_code(std::errc::bad_file_descriptor));
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) co_return AsyncFd::adopt(fd);
    // ECONNABORTED concerns one client that left before being accepted, so the listener moves on
    // to the next.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (!would_block(errno)) co_return Err(last_error());
    // Another accepter may take the connection after this wakes; accept4 then reports that it
    // would block and the loop waits again.
    auto readable = listener.readable();
    if (auto r = co_await std::move(readable); !r) co_return Err(r.error());
  }
}

}  // namespace dravo::rt
