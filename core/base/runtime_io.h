// Awaitable descriptor I/O on the runtime: an owned descriptor registered with the
// runtime's I/O driver, read and written from a spawned task without blocking a
// worker, and the local (Unix-domain) stream socket operations built on it: connect,
// accept and shutting down the writing direction.
//
// An `AsyncFd` is used by one task at a time (its read and write may not be awaited
// from two tasks at once); `dup` gives a second, independent object on the same
// socket, which is how a connection is split into a reading and a writing half. A
// descriptor the I/O driver refuses (a regular file, /dev/null) is read and written
// directly: it never waits. Dropping a waiting task (a timeout, a cancellation) drops
// the wait and loses no bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/result.h"
#include "core/base/runtime.h"

namespace dravo::rt {

class AsyncFd {
 public:
  // Takes `fd` (closed on failure too), makes it non-blocking and registers it with
  // the runtime of the running task or pool thread (else the shared one).
  static Result<AsyncFd, std::error_code> adopt(int fd);

  AsyncFd();
  AsyncFd(AsyncFd&&) noexcept;
  AsyncFd& operator=(AsyncFd&&) noexcept;
  ~AsyncFd();

  bool valid() const;
  int fd() const;  // -1 when not valid

  // Up to buf.size() bytes; 0 at the end of the stream.
  Task<Result<std::size_t, std::error_code>> read_some(std::span<char> buf);
  // Every byte, or the first error.
  Task<Status<std::error_code>> write_all(std::string_view bytes);
  // Waits until the descriptor is readable (for a listening socket: a peer waits).
  Task<Status<std::error_code>> readable();
  Task<Status<std::error_code>> writable();

  // A second descriptor on the same open file, registered on its own.
  Result<AsyncFd, std::error_code> dup() const;
  // shutdown(SHUT_WR) of a socket.
  Status<std::error_code> shutdown_write() const;
  // Closes now (what the destructor does).
  void close();

  struct Impl;

 private:
  explicit AsyncFd(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The lines of a stream: every byte up to and including a line feed (a carriage return
// before it stays). A fragment without a line feed at the end of the stream is not
// delivered. `next` dropped by a timeout or a cancellation keeps what it gathered, and
// the next call goes on from there. A line longer than `max_line` bytes (its line
// feed included) is skipped without holding more than that: TooLong once its line feed
// has been read, and the next call goes on after it.
class LineReader {
 public:
  enum class Got { Line, End, TooLong };
  explicit LineReader(AsyncFd fd, std::size_t max_line = static_cast<std::size_t>(-1));
  Task<std::pair<Got, std::string>> next();

 private:
  AsyncFd fd_;
  std::size_t max_line_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool skipping_ = false;  // inside an over-long line
  std::string buf_;
};

// Connects a Unix-domain stream socket to `path` without blocking. A path with a NUL
// byte or longer than sun_path gives std::errc::filename_too_long.
Task<Result<AsyncFd, std::error_code>> connect_local(std::string path);

// Accepts the next connection of a listening socket (the new descriptor close-on-exec).
Task<Result<AsyncFd, std::error_code>> accept_local(AsyncFd& listener);

}  // namespace dravo::rt
