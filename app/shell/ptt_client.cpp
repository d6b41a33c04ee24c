/*
 * Turns one command-line word into a request line on a local stream socket and the reply into an
 * exit code. The word is checked first, then the runtime folder, and only then is a connection
 * opened, so a bad word never reaches the socket. Failures of the request come back as text, which
 * ptt_client_main prints to stderr. No state outlives a call: the descriptor is opened and closed
 * within send_ptt_request.
 */
#include "app/shell/ptt_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dravo::shell {

namespace {

std::string os_text(std::string_view what, const std::filesystem::path& path, int err) {
  return "could not " + std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

}  // namespace

bool socket_send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the text; the rest goes out on the next pass.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to one line (at most 64 bytes).
std::string socket_read_line(int fd) {
  std::string line;
  char c = 0;
  // Reading byte by byte leaves whatever follows the newline in the socket. A line cut short by
  // the limit, a time-out or the peer closing comes back without its newline.
  while (line.size() < 64) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

std::optional<PttVerb> parse_ptt_verb(std::string_view word) {
  // Compares with the names that are sent, so the match is exact: "Press" gives none.
  for (PttVerb v : {PttVerb::Press, PttVerb::Release, PttVerb::Toggle, PttVerb::Cancel})
    if (word == ptt_verb_name(v)) return v;
  return std::nullopt;
}

std::string_view ptt_verb_name(PttVerb verb) {
  switch (verb) {
    case PttVerb::Press: return "press";
    case PttVerb::Release: return "release";
    case PttVerb::Toggle: return "toggle";
    case PttVerb::Cancel: return "cancel";
  }
  return "press";
}

Status<std::string> send_ptt_request(const std::filesystem::path& dir, PttVerb verb) {
  const std::filesystem::path socket_path = dir / "instance.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(os_text("open a socket for", socket_path, errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    // ENOENT means no socket file; ECONNREFUSED means a file is there but nothing listens on it.
    if (err == ENOENT || err == ECONNREFUSED) return Err(std::string("Dravo is not running"));
    return Err(os_text("reach the running copy at", socket_path, err));
  }
  // Two seconds for each recv, not for the whole answer.
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  const std::string line = std::string(kPttPrefix) + std::string(ptt_verb_name(verb)) + "\n";
  const bool sent = socket_send_all(fd, line);
  const std::string answer = sent ? socket_read_line(fd) : std::string();
  ::close(fd);
  if (answer.empty()) return Err(std::string("the running copy did not answer"));
  // The newline counts: "ok" cut off before it is not taken as acceptance.
  if (answer != kPttTaken) return Err(std::string("Dravo cannot take push-to-talk requests right now"));
  return {};
}

int ptt_client_main(std::string_view word) {
  auto verb = parse_ptt_verb(word);
  if (!verb) {
    std::fprintf(stderr, "dravo-app: --ptt takes press, release, toggle or cancel\n");
    return 2;
  }
  auto dir = runtime_lock_dir();
  if (!dir) {
    std::fprintf(stderr, "dravo-app: XDG_RUNTIME_DIR is not set, so the running copy cannot be found\n");
    return 1;
  }
  if (auto sent = send_ptt_request(*dir, *verb); !sent) {
    std::fprintf(stderr, "dravo-app: %s\n", sent.error().c_str());
    return 1;
  }
  return 0;
}

std::optional<std::filesystem::path> runtime_lock_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / "dravo";
}

}  // namespace dravo::shell
