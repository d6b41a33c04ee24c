/*
 * Finds, opens and guards the per-user socket between the application and its relays.
 * Listener::bind runs in a fixed order, and its failures after the length check pass through
 * cannot_open, which logs the step and returns one fixed sentence. accept and connect both get the
 * peer's user id from peer_uid and turn away a different user. The device and inode recorded by
 * bind let the destructor tell its own file from a later one.
 */
#include "relay/endpoint.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/log.h"

namespace dravo::relay::endpoint {
namespace {

// Call it straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Creates each missing folder of `dir` 0700, then checks the last one: a folder of
// the effective user that nobody else may write into, so no other user can plant a
// socket there or swap ours between bind and chmod.
Status<std::error_code> make_private_folder(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  // For /home/ana/.local this tries "/", "/home", "/home/ana" and so on. Folders that exist answer
  // EEXIST and keep their mode. A plain file answers EEXIST as well, which is why the last part is
  // checked again below.
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return Err(last_error());
  }
  struct stat st {};
  // stat follows links, so a linked folder is judged by its target.
  if (::stat(dir.c_str(), &st) != 0) return Err(last_error());
  if (!S_ISDIR(st.st_mode)) return Err(std::make_error_code(std::errc::not_a_directory));
  // Mode 0755 passes, while 0775 and 0777 are refused: read access for others is tolerated, write
  // access is not.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Err(std::make_error_code(std::errc::permission_denied));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> endpoint_dir_for_home(std::optional<std::string> home) {
  // An empty home would otherwise give the relative path .local/share/dravo, which depends on the
  // working directory.
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share" / "dravo";
}

std::optional<std::filesystem::path> endpoint_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return endpoint_dir_for_home(std::string(h));
  // sysconf returns -1 when the system states no size; 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves found null, so
  // both are tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  // pw_dir points into buf, so it is copied into a string before buf goes away.
  return endpoint_dir_for_home(std::string(found->pw_dir));
}

std::string cannot_open(std::string_view step, const std::error_code& error) {
  log::warn(kLogTarget, "assistant endpoint did not open", {{"step", step}, {"error", error.message()}});
  return std::string(kCannotOpen);
}

Result<uid_t, std::error_code> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel reports the ids recorded at connect or listen, so a peer that changes its user
  // afterwards still shows the earlier one.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Err(last_error());
  if (len != sizeof(cred)) return Err(std::make_error_code(std::errc::protocol_error));
  return cred.uid;
}

Listener::Listener(rt::AsyncFd socket, std::filesystem::path path, int64_t dev, uint64_t ino, uint32_t uid)
    : socket_(std::move(socket)), path_(std::move(path)), dev_(dev), ino_(ino), uid_(uid) {}

Listener::Listener(Listener&& o) noexcept
    : socket_(std::move(o.socket_)), path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_), uid_(o.uid_) {
  // An empty path marks a listener that owns no file. bind depends on this when it returns: its
  // moved-from local is destroyed and would otherwise unlink the new socket.
  o.path_.clear();
}

Listener::~Listener() {
  if (!path_.empty()) {
    struct stat st {};
    // lstat looks at the name itself, so a link put there later does not match by way of its
    // target.
    if (::lstat(path_.c_str(), &st) == 0 && static_cast<int64_t>(st.st_dev) == dev_ &&
        static_cast<uint64_t>(st.st_ino) == ino_)
      ::unlink(path_.c_str());
  }
  // Closed last: the open socket keeps its inode in use, so a newer file cannot have the same
  // number during the comparison above.
  socket_.close();
}

Result<Listener, std::string> Listener::bind(const std::filesystem::path& dir) {
  // 1. The path must fit the socket address; nothing is created otherwise.
  std::filesystem::path path = dir / kSocketName;
  // A reference into path, still read by chmod at the end; the listener therefore gets a copy of
  // path, not the moved original.
  const std::string& text = path.native();
  if (text.size() > kMaxPathBytes) return Err(std::string(kTooLong));

  // 2. The folder.
  if (auto made = make_private_folder(dir); !made) return Err(cannot_open("create the folder", made.error()));

  // 3. Whatever is at the path (an old socket, a file, a link) is stale.
  struct stat st {};
  // unlink removes a link, not its target. ENOENT is accepted because the file may vanish between
  // the two calls; a folder at this path makes unlink fail and ends the bind.
  if (::lstat(text.c_str(), &st) == 0 && ::unlink(text.c_str()) != 0 && errno != ENOENT)
    return Err(cannot_open("remove a stale socket", last_error()));

  // 4. Socket, bind, listen, registration.
  sockaddr_un addr{};
  // The kernel stops reading sun_path at the first NUL, so such a path would bind a shorter name.
  if (text.find('\0') != std::string::npos)
    return Err(cannot_open("bind the socket", std::make_error_code(std::errc::invalid_argument)));
  addr.sun_family = AF_UNIX;
  // At most 107 bytes after the check in step 1; the zeroed addr supplies the terminating NUL.
  std::memcpy(addr.sun_path, text.data(), text.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err(cannot_open("bind the socket", last_error()));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved before close, which may overwrite errno.
    auto e = last_error();
    ::close(fd);
    return Err(cannot_open("bind the socket", e));
  }
  auto registered = rt::AsyncFd::adopt(fd);
  if (!registered) return Err(cannot_open("bind the socket", registered.error()));

  // 5. Read the file back; on failure it stays for the next bind to remove.
  if (::lstat(text.c_str(), &st) != 0) return Err(cannot_open("read the socket back", last_error()));

  // 6-7. Owner and mode.
  Listener listener(std::move(*registered), path, static_cast<int64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                    static_cast<uint32_t>(::geteuid()));
  // Sets the exact mode whatever the umask was. The listener already exists, so on failure its
  // destructor removes the file.
  if (::chmod(text.c_str(), 0600) != 0) return Err(cannot_open("restrict the socket", last_error()));
  return listener;
}

rt::Task<Result<AsyncReadWrite, std::error_code>> Listener::accept() {
  // A refused peer costs one round: the connection is closed as `accepted` goes out of scope, and
  // the wait starts again. Only an error from accept_local itself reaches the caller.
  for (;;) {
    auto accepted = co_await rt::accept_local(socket_);
    if (!accepted) co_return Err(accepted.error());
    auto uid = peer_uid(accepted->fd());
    if (!uid) {
      log::warn(kLogTarget, "refused a connection whose user could not be read", {{"error", uid.error().message()}});
      continue;
    }
    // uid_ is the effective user at bind time. There is no exception for root: with uid_ 1000, a
    // peer with id 0 is refused.
    if (*uid != uid_) {
      log::warn(kLogTarget, "refused a connection from another user");
      continue;
    }
    co_return std::move(*accepted);
  }
}

// Takes dir by value, so the coroutine owns its copy across suspensions.
rt::Task<ConnectOutcome> connect(std::filesystem::path dir) {
  const std::string path = (dir / kSocketName).native();
  auto connected = co_await rt::connect_local(path);
  if (!connected) {
    const auto e = connected.error();
    // The distinction steers the relay: the sentence makes it exit with code 1, while NotReachable
    // makes it wait and retry. A missing file or a refused connection therefore has to fall
    // through to NotReachable.
    if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted)
      co_return ConnectOutcome(std::string(kOtherUser));
    co_return ConnectOutcome(NotReachable{});
  }
  // The listener must be our own user's: anyone else's could read what we send.
  auto uid = peer_uid(connected->fd());
  if (!uid) co_return ConnectOutcome(NotReachable{});
  if (*uid != ::geteuid()) co_return ConnectOutcome(std::string(kOtherUser));
  co_return ConnectOutcome(std::move(*connected));
}

}  // namespace dravo::relay::endpoint
