// The assistant endpoint: the Unix-domain stream socket "assistant.sock" in the user's
// application data folder, where the application listens and every relay connects.
//
// `Listener::bind` creates, secures and registers the listening socket; dropping the
// listener removes the socket file only while it is still the one this listener made,
// so a later bind's file is never taken away. `connect` classifies a failure to reach
// the application. Both check the peer: only the effective user's own processes count.
// A `Listener` has one owner; bind and connect must run inside the runtime.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/base/result.h"
#include "core/base/runtime_io.h"

namespace dravo::relay::endpoint {

// One connected endpoint stream, on either side of the socket.
using AsyncReadWrite = rt::AsyncFd;

inline constexpr std::string_view kSocketName = "assistant.sock";
// sun_path holds 108 bytes with its terminating NUL.
inline constexpr std::size_t kMaxPathBytes = 107;
inline constexpr std::string_view kLogTarget = "dravo_app::assistant";
inline constexpr std::string_view kTooLong = "Dravo can't open its assistant connection: the folder path is too long.";
inline constexpr std::string_view kCannotOpen =
    "Dravo can't open its assistant connection. Turn Access off and on again.";
inline constexpr std::string_view kOtherUser = "Dravo's assistant connection belongs to another user.";

// <home>/.local/share/dravo, the home from HOME when set and not empty, else from the
// password entry of the real user id; nothing when neither gives one. Assistants start
// the relay with little more than HOME, so both sides derive the folder from it alone.
std::optional<std::filesystem::path> endpoint_dir();
std::optional<std::filesystem::path> endpoint_dir_for_home(std::optional<std::string> home);

// Logs the warning "assistant endpoint did not open" (fields step, error) and returns
// the user sentence; the step and the error reach only the log.
std::string cannot_open(std::string_view step, const std::error_code& error);

// The user id of the process at the other end of a connected socket (SO_PEERCRED).
Result<uid_t, std::error_code> peer_uid(int fd);

class Listener {
 public:
  // Binds dir/assistant.sock: the folder is created 0700 and must belong to the
  // effective user and be writable by nobody else; whatever stands at the socket path
  // is removed; the socket file ends up 0600. The error is the user sentence.
  static Result<Listener, std::string> bind(const std::filesystem::path& dir);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  // The next connection from a process of the same user; other users' connections,
  // and ones whose user cannot be read, are closed and logged inside.
  rt::Task<Result<AsyncReadWrite, std::error_code>> accept();

  const std::filesystem::path& path() const { return path_; }
  int64_t dev() const { return dev_; }
  uint64_t ino() const { return ino_; }
  uint32_t uid() const { return uid_; }

 private:
  Listener(rt::AsyncFd socket, std::filesystem::path path, int64_t dev, uint64_t ino, uint32_t uid);
  rt::AsyncFd socket_;
  std::filesystem::path path_;
  int64_t dev_ = 0;
  uint64_t ino_ = 0;
  uint32_t uid_ = 0;
};

struct NotReachable {};
// connected; not reachable; or the error sentence (another user's socket or listener).
using ConnectOutcome = std::variant<AsyncReadWrite, NotReachable, std::string>;

// Connects to dir/assistant.sock without blocking the loop.
rt::Task<ConnectOutcome> connect(std::filesystem::path dir);

}  // namespace dravo::relay::endpoint
