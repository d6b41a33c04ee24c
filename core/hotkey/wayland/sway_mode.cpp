/*
 * Asks sway for its current binding mode over a Unix socket and sends "mode default" only if that
 * is the dictation mode. `leave_dictation_mode` opens a socket of its own for each call and runs
 * up to two exchanges on it, one after the other. `exchange` frames a request and reads one reply,
 * waiting in `wait_for` before every send and receive. A single deadline, fixed before the
 * connect, bounds all of it, and failures come back as text.
 */
#include "core/hotkey/wayland/sway_mode.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/json.h"

namespace dravo::hotkey::wayland {
namespace {

// sway's IPC speaks i3's framing: the magic, the payload's length and the message type
// (both 32-bit, native order), then the payload; replies are framed the same way.
constexpr std::string_view kMagic = "i3-ipc";
constexpr uint32_t kRunCommand = 0, kGetBindingState = 12;
// 14 bytes, of which the first six are the magic.
constexpr size_t kHeader = 6 + 4 + 4;

// Owns the descriptor, so every early return closes it; copying is barred because two owners would
// close it twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it has to be called before anything else can change it.
std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Status<std::string> wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew each round from the fixed deadline, so interrupted polls do not extend the
    // wait. Less than a millisecond left truncates to 0 and counts as too late.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err(std::string("sway did not answer in time"));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // Errors and hang-ups also end the wait; the send or recv that follows reports them.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Err(os_error("poll"));
  }
}

Result<std::string, std::string> exchange(int fd, uint32_t type, std::string_view payload,
                                          std::chrono::steady_clock::time_point deadline) {
  // "mode default" has 12 bytes, which makes a frame of 6 + 4 + 4 + 12 = 26.
  std::string out(kMagic);
  const auto length = static_cast<uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  out.append(payload);
  for (size_t sent = 0; sent < out.size();) {
    if (auto ready = wait_for(fd, POLLOUT, deadline); !ready) return Err(ready.error());
    // Without MSG_NOSIGNAL, a socket closed by sway would raise SIGPIPE and could end the process.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return Err(os_error("send"));
    if (n > 0) sent += static_cast<size_t>(n);
  }
  std::string in;
  size_t want = kHeader;
  while (in.size() < want) {
    if (auto ready = wait_for(fd, POLLIN, deadline); !ready) return Err(ready.error());
    char buf[4096];
    // Never reads past `want`, so the header completes at exactly 14 bytes and the test below
    // cannot miss it.
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - in.size()), 0);
    if (n == 0) return Err(std::string("sway closed its IPC socket"));
    if (n < 0 && errno != EINTR && errno != EAGAIN) return Err(os_error("recv"));
    if (n > 0) in.append(buf, static_cast<size_t>(n));
    if (in.size() == kHeader && want == kHeader) {
      if (std::string_view(in).substr(0, kMagic.size()) != kMagic) return Err(std::string("not sway's IPC"));
      uint32_t reply_length = 0;
      // Copied because the length starts at offset 6, where a direct 32-bit read could be
      // misaligned.
      std::memcpy(&reply_length, in.data() + kMagic.size(), 4);
      // A length of 20 raises the target to 34; a length of 0 leaves it, and the loop ends with an
      // empty payload.
      want = kHeader + reply_length;
    }
  }
  return in.substr(kHeader);
}

}  // namespace

Result<bool, std::string> leave_dictation_mode(const std::string& socket_path, std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  // A path as long as sun_path is refused too, which leaves room for the final zero from the
  // initializer.
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path)
    return Err(std::string("no usable IPC socket path"));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  // Non-blocking, so that only the polls wait and the deadline holds.
  Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0) return Err(os_error("socket"));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Err(os_error("connect"));
    if (auto ready = wait_for(sock.fd(), POLLOUT, deadline); !ready) return Err(ready.error());
  }
  auto state = exchange(sock.fd(), kGetBindingState, "", deadline);
  if (!state) return Err(state.error());
  auto parsed = json::parse(*state);
  const json::Value* name = parsed ? parsed->find("name") : nullptr;
  if (!name || !name->as_string()) return Err("sway's binding state has no mode name: " + *state);
  // Any other mode is left alone and no command is sent.
  if (*name->as_string() != kSwayDictationMode) return false;
  auto ran = exchange(sock.fd(), kRunCommand, "mode default", deadline);
  if (!ran) return Err(ran.error());
  auto answer = json::parse(*ran);
  const json::Array* replies = answer ? answer->as_array() : nullptr;
  // The reply is an array with a result per command; one was sent, so the first counts. A missing
  // or non-boolean "success" is taken as a refusal.
  const json::Value* success = replies && !replies->empty() ? replies->front().find("success") : nullptr;
  const bool ok = success && success->as_bool().value_or(false);
  if (!ok) return Err("sway refused to leave the mode: " + *ran);
  return true;
}

}  // namespace dravo::hotkey::wayland
