/*
 * Replaces a file by filling a temporary in the same folder and renaming it over the target, and
 * builds folder chains open to their owner alone. Both public writers take the same path and
 * differ only in whether the file, and then its folder, is synced. The first failing step ends the
 * work and comes back as action, path and errno. A failure up to the rename also unlinks the
 * temporary, whereas a failed folder sync is reported with the new content already in place.
 */
#include "core/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace dravo {
namespace {

namespace fs = std::filesystem;

// The default argument reads errno anew at each call, so no other system call may come between the
// failing one and this.
tl::unexpected<FileError> fail(std::string action, const fs::path& path, int code = errno) {
  return Err(FileError{std::move(action), path.string(), code});
}

// Closes a descriptor on every path out; a failed close of a written file counts.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release_close() {
    const int rc = ::close(fd_);
    // Cleared even when the close failed, so the destructor cannot close the number again after
    // another thread has been given it.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status<FileError> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on with the rest. Empty input
    // makes no call and succeeds.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Syncs a folder so a rename inside it survives a crash. Some file systems cannot
// sync folders at all; that is no failure of ours.
Status<FileError> sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail("open folder", dir);
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail("sync folder", dir);
  return {};
}

fs::path temporary_beside(const fs::path& path) {
  // The process id and this shared counter keep concurrent writers off each other's temporaries.
  // The name stays in the target's folder because a rename cannot cross file systems.
  static std::atomic<uint64_t> counter{0};
  return path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(),
                                          counter.fetch_add(1, std::memory_order_relaxed));
}

Status<FileError> write_and_rename(const fs::path& tmp, const fs::path& path, std::string_view bytes, mode_t mode,
                                   bool synced) {
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail("create", tmp);
  // The umask may have cut the mode given to open; this sets it exactly, before any content is
  // written.
  if (::fchmod(fd.get(), mode) != 0) return fail("set permissions of", tmp);
  if (auto w = write_all(fd.get(), bytes, tmp); !w) return w;
  // Must come before the rename, or a crash could leave the target's name on incomplete content.
  if (synced && ::fsync(fd.get()) != 0) return fail("sync", tmp);
  if (fd.release_close() != 0) return fail("close", tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", path);
  return {};
}

Status<FileError> replace_file(const fs::path& path, std::string_view bytes, mode_t mode, bool synced) {
  const fs::path tmp = temporary_beside(path);
  if (auto done = write_and_rename(tmp, path, bytes, mode, synced); !done) {
    ::unlink(tmp.c_str());
    return done;
  }
  if (!synced) return {};
  // A bare file name has an empty parent, which cannot be opened, so the current folder stands in.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return sync_dir(dir);
}

}  // namespace

std::string os_error_message(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string FileError::to_string() const { return fmt::format("could not {} {}: {}", action, path, os_message()); }

Status<FileError> write_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
  return replace_file(path, bytes, mode, true);
}

Status<FileError> write_runtime_file_atomic(const fs::path& path, std::string_view bytes, mode_t mode) {
  return replace_file(path, bytes, mode, false);
}

Status<FileError> create_private_dir(const fs::path& path) {
  // Walk down from the root so that each folder made here is made 0700 at once,
  // never briefly readable by others.
  fs::path at;
  for (const fs::path& part : path) {
    at /= part;
    // A trailing slash yields an empty last part, and the root is never ours to make.
    if (part.empty() || part == at.root_path()) continue;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail("create folder", at, ENOTDIR);
      continue;
    }
    if (::mkdir(at.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else
      return fail("create folder", at);
    }
    // The umask can take bits away from the mkdir mode, even the owner's; this puts them back.
    if (::chmod(at.c_str(), 0700) != 0) return fail("set permissions of", at);
  }
  return {};
}

}  // namespace dravo
