/*
 * Turns a running server's output into a port, load figures and recent lines, asks for its health
 * over a plain socket, and ends the process. Two detached pump threads, one per output stream,
 * share the port channel, the locked load lines and the recent lines with the caller's
 * `ServerOutput`. A caller waits on the channel for the port, which `health_status` then needs.
 * The destructor of `Sidecar` does the cleanup and releases the latch last.
 */
#include "core/llm/local_runtime/sidecar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/llm/local_runtime/text.h"

namespace dravo::llm {
namespace {

constexpr std::string_view kOutputTarget = "dravo_core::llm::sidecar";
constexpr std::string_view kTarget = "dravo_core::llm::local_runtime::sidecar";

using text::is_space;
using text::parse_unsigned;
using text::trim;

std::string_view first_word(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  size_t e = b;
  while (e < s.size() && !is_space(s[e])) ++e;
  return s.substr(b, e - b);
}

std::string_view last_word(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && is_space(s[e - 1])) --e;
  size_t b = e;
  while (b > 0 && !is_space(s[b - 1])) --b;
  return s.substr(b, e - b);
}

// The whole text must be a number: "12.5" is accepted, "12.5MiB" is not.
std::optional<double> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

IoError io_error(std::string what, int code) { return {IoError::Kind::Other, what + ": " + os_error_message(code)}; }
// A blocking send or receive that runs into its socket time limit fails with EAGAIN, so that code
// is reported as a timeout.
IoError timed_out_or(std::string what, int code) {
  if (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT)
    return {IoError::Kind::TimedOut, what + ": " + os_error_message(code)};
  return io_error(std::move(what), code);
}

}  // namespace

std::optional<uint16_t> port_in_line(std::string_view line) {
  constexpr std::string_view kMark = "listening on ";
  const size_t at = line.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = line.substr(at + kMark.size());
  after = after.substr(0, after.find(kMark));
  std::string_view word = first_word(after);
  if (word.empty()) return std::nullopt;
  const size_t colon = word.rfind(':');
  if (colon != std::string_view::npos) word = word.substr(colon + 1);
  size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    v = v * 10 + static_cast<uint32_t>(word[i] - '0');
    // Checking after each digit keeps `v` far below the limit of 32 bits, however long the run of
    // digits is.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// Tries three shapes of line in turn: a buffer size, an offload count and a device entry. A line
// that fits none changes nothing.
void LoadLines::feed(std::string_view line) {
  constexpr std::string_view kBuffer = " model buffer size = ";
  if (const size_t at = line.find(kBuffer); at != std::string_view::npos) {
    // In "load_tensors: CPU_Mapped model buffer size = 1.50 MiB" the name is the last word before
    // the mark, "CPU_Mapped", and the size is the first word after it, 1.5.
    const std::string_view name = last_word(line.substr(0, at));
    const auto size = parse_float(first_word(line.substr(at + kBuffer.size())));
    if (name.empty() || !size) return;
    // A name seen before gets its size replaced, which still works when the list is full.
    for (auto& b : buffers)
      if (b.name == name) {
        b.size_mib = *size;
        return;
      }
    if (buffers.size() < kMaxEntries) buffers.push_back({std::string(name), *size});
    return;
  }
  constexpr std::string_view kOffloaded = "offloaded ";
  if (const size_t at = line.find(kOffloaded); at != std::string_view::npos) {
    // "offloaded 25/33 layers" gives the pair 25 and 33. If either half is not a number, the line
    // goes on to the device shape.
    const std::string_view word = first_word(line.substr(at + kOffloaded.size()));
    const size_t slash = word.find('/');
    if (slash != std::string_view::npos) {
      const auto done = parse_unsigned<uint32_t>(word.substr(0, slash));
      const auto total = parse_unsigned<uint32_t>(word.substr(slash + 1));
      if (done && total) {
        offloaded = std::pair{*done, *total};
        return;
      }
    }
  }
  constexpr std::string_view kDash = " - ";
  const size_t dash = line.find(kDash);
  if (dash == std::string_view::npos) return;
  const std::string_view rest = line.substr(dash + kDash.size());
  const size_t sep = rest.find(" : ");
  if (sep == std::string_view::npos) return;
  const std::string_view id = trim(rest.substr(0, sep));
  const std::string_view right = rest.substr(sep + 3);
  // Searching from the right keeps parentheses inside a description: " - Vulkan0 : Card (rev 2)
  // (8192 MiB, 7900 MiB free)" gives the description "Card (rev 2)". The second figure, 7900, is
  // stored as the free memory.
  const size_t paren = right.rfind(" (");
  if (paren == std::string_view::npos) return;
  const std::string_view description = trim(right.substr(0, paren));
  const std::string_view figures = right.substr(paren + 2);
  const size_t comma = figures.find(',');
  if (comma == std::string_view::npos) return;
  std::string_view second = figures.substr(comma + 1);
  second = second.substr(0, second.find(','));
  const auto free_mib = parse_unsigned<uint32_t>(first_word(second));
  if (!free_mib) return;
  for (auto& d : devices)
    if (d.id == id) {
      d.description = std::string(description);
      d.free_mib = *free_mib;
      return;
    }
  if (devices.size() < kMaxEntries) devices.push_back({std::string(id), std::string(description), *free_mib});
}

// Drops the oldest line when full, so at most `kMax` lines are held however long the server runs.
void RecentLines::push(std::string line) {
  std::lock_guard lock(mu);
  if (lines.size() >= kMax) lines.pop_front();
  lines.push_back(std::move(line));
}

std::vector<std::string> RecentLines::snapshot() {
  std::lock_guard lock(mu);
  return {lines.begin(), lines.end()};
}

// Reads one stream to its end, splitting it into lines. It consumes the pump, so it can run once
// only.
void LogPump::pump() && {
  bool port_sent = false;
  const auto handle = [&](std::string_view raw) {
    std::string line = unicode::from_utf8_lossy(raw);
    if (!port_sent) {
      if (auto port = port_in_line(line)) {
        (void)ports.try_send(*port);
        port_sent = true;
      }
    }
    if (line.find("load_tensors") != std::string::npos || line.find("common_param") != std::string::npos) {
      std::lock_guard lock(load->mu);
      load->lines.feed(line);
    }
    log::trace(kOutputTarget, line);
    recent->push(std::move(line));
  };
  // Holds the unfinished end of the last read, so a line split over two reads is handled whole.
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(stream.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      handle(line);
    }
    // Erased only after the loop, because the views passed to `handle` point into `pending`.
    pending.erase(0, start);
  }
  // The last line may end without a line feed, and it can be the one that says why the server
  // stopped.
  if (!pending.empty()) handle(pending);
  stream.reset();
  // Gives up this pump's sender. The receiver sees the channel closed once both pumps have done
  // so, which ends a wait for a port that was not announced.
  ports = rt::Sender<uint16_t>();
}

// Each pump gets a copy of `tx`, and the local one goes when this function returns, so only the
// pumps keep the channel open. The threads can be detached because they own their descriptor and
// share the buffers.
ServerOutput start_log_pumps(UniqueFd stdout_fd, UniqueFd stderr_fd) {
  auto [tx, rx] = rt::unbounded_channel<uint16_t>();
  ServerOutput out{std::move(rx), std::make_shared<SharedLoadLines>(), std::make_shared<RecentLines>()};
  for (UniqueFd* fd : {&stdout_fd, &stderr_fd}) {
    LogPump pump{std::move(*fd), tx, out.load, out.recent};
    std::thread([p = std::move(pump)]() mutable { std::move(p).pump(); }).detach();
  }
  return out;
}

// "HTTP/1.1 200 OK" gives 200. An empty line, as left by a server that closes without answering,
// is InvalidData.
Result<uint16_t, IoError> parse_status_line(std::string_view line) {
  size_t pos = 0;
  const auto next_word = [&]() {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const size_t b = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    return line.substr(b, pos - b);
  };
  const std::string_view proto = next_word();
  if (proto.substr(0, 5) == "HTTP/")
    if (auto status = parse_unsigned<uint16_t>(next_word())) return *status;
  return Err(IoError{IoError::Kind::InvalidData, "unparseable HTTP status line: " + log::quote_debug(line)});
}

Result<uint16_t, IoError> health_status(uint16_t port) {
  // Opened non-blocking so that the connect can be limited by `poll`.
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return Err(io_error("could not open a socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Err(io_error("could not connect", errno));
    pollfd p{sock.get(), POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, 5000);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Err(IoError{IoError::Kind::TimedOut, "connection timed out"});
    if (r < 0) return Err(io_error("could not connect", errno));
    // A writable socket means only that the attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Err(io_error("could not connect", err));
  }
  // Back to blocking, with the read and write limits.
  ::fcntl(sock.get(), F_SETFL, ::fcntl(sock.get(), F_GETFL) & ~O_NONBLOCK);
  // The five seconds apply to each send or receive call, not to the exchange as a whole.
  timeval tv{5, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (size_t off = 0; off < kRequest.size();) {
    // Without MSG_NOSIGNAL, a server that has closed the connection could end this process by
    // SIGPIPE.
    const ssize_t n = ::send(sock.get(), kRequest.data() + off, kRequest.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(timed_out_or("could not send the health request", errno));
    if (n == 0) return Err(IoError{IoError::Kind::Other, "the health request was not accepted"});
    off += static_cast<size_t>(n);
  }
  std::string first;
  char c;
  // Only the status line is needed, so reading stops at the first line feed, and the rest of the
  // answer is dropped.
  for (;;) {
    const ssize_t n = ::recv(sock.get(), &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(timed_out_or("could not read the health answer", errno));
    if (n == 0) break;
    first.push_back(c);
    if (c == '\n') break;
  }
  ::shutdown(sock.get(), SHUT_RDWR);
  sock.reset();
  if (!unicode::is_valid_utf8(first))
    return Err(IoError{IoError::Kind::InvalidData, "stream did not contain valid UTF-8"});
  return parse_status_line(first);
}

void StopLatch::wait() {
  std::unique_lock lock(mu);
  // The predicate covers spurious wakeups and a release that came before the wait.
  cv.wait(lock, [&] { return stop; });
}

void StopLatch::release() {
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  // The thread may itself be the one releasing the latch, and joining itself would deadlock or
  // throw, so it is skipped then.
  if (thread && thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
}

// `pid` is read from the member `child`, since `c` has been moved from; `child` must therefore be
// declared before `pid` in the class.
Sidecar::Sidecar(std::filesystem::path dir, ChildProcess c, std::shared_ptr<StopLatch> latch)
    : state_dir(std::move(dir)),
      child(std::move(c)),
      stop_latch(std::move(latch)),
      pid(static_cast<uint32_t>(child.pid())) {}

Sidecar::~Sidecar() {
  // A status means the child was already collected, and its pid may belong to another process by
  // now, so no signal is sent.
  if (!child.status()) child.kill();
  if (!child.status()) (void)child.wait();
  // The record goes only after the wait, so it still names the process while that may be alive.
  remove_record(state_dir, pid);
  log::debug(kTarget, "local-LLM sidecar stopped", {{"pid", pid}, {"port", port}});
  if (stop_latch) stop_latch->release();
}

}  // namespace dravo::llm
