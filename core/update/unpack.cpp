/*
 * Writes the entries of an in-memory tar archive to disk, using libarchive for reading and its own
 * system calls for creating. unpack_beside() makes the staging folder, hands it to unpack_into()
 * and removes it on failure. For each header, unpack_into() checks the name, type and mode first,
 * then walks to the parent folder one component at a time and creates the leaf there. The limits
 * are counted across the whole archive, and the first error ends the unpacking.
 */
#include "core/update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "core/base/dynamic_library.h"

namespace dravo::update {
namespace {

// Owns one descriptor and closes it at the end of its scope; -1 means none. Declaring the moves
// rules out copies, so no descriptor is closed twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands the old descriptor to the source, which closes it when it is destroyed.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
};

// libarchive, loaded at the first unpacking: most runs never install an update.
#define DRAVO_ARCHIVE_FUNCTIONS(X)    \
  X(archive_entry_filetype)           \
  X(archive_entry_hardlink)           \
  X(archive_entry_pathname)           \
  X(archive_entry_perm)               \
  X(archive_error_string)             \
  X(archive_read_data)                \
  X(archive_read_free)                \
  X(archive_read_new)                 \
  X(archive_read_next_header)         \
  X(archive_read_open_memory)         \
  X(archive_read_support_filter_gzip) \
  X(archive_read_support_filter_xz)   \
  X(archive_read_support_filter_zstd) \
  X(archive_read_support_format_tar)
DRAVO_DYNAMIC_LIBRARY(ArchiveApi, archive_library, "libarchive.so.13", DRAVO_ARCHIVE_FUNCTIONS)
// Reached only once archive_library() has loaded.
const ArchiveApi& libarchive() { return **archive_library(); }

struct ArchiveDeleter {
  void operator()(archive* a) const { libarchive().archive_read_free(a); }
};

// The entry's path as components: "./" and empty components dropped; none when it is
// absolute, names ".." or is empty.
std::optional<std::vector<std::string>> components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  size_t at = 0;
  // `<=` allows one more round after a trailing slash: "a/" yields "a", then an empty part that is
  // dropped, and the loop ends.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(at, slash - at);
    // Refused wherever it stands, so "a/../b" fails although it would stay inside the folder.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    at = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Reads errno, so call it straight after the failed call, before anything else can change it.
std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Opens (making it when missing) the folder at `parts` under `root`, link-free.
Result<Fd, std::string> open_folder(int root, const std::vector<std::string>& parts, size_t count) {
  // Works on a duplicate, so closing `current` on the way down leaves the caller's root open.
  Fd current(::dup(root));
  if (current.fd < 0) return Err(os_error("could not open the staging folder"));
  // For the parts a, b, c and a count of 2, this opens a, then b inside it, and returns the
  // descriptor of b.
  for (size_t i = 0; i < count; ++i) {
    // An existing name is fine here, since an earlier entry may have made the folder. If it is a
    // file or a link, the openat below fails.
    if (::mkdirat(current.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return Err(os_error("could not make a folder of the update"));
    // O_NOFOLLOW guards only the last component of a path, which is why each name is opened
    // singly, relative to its parent.
    Fd next(::openat(current.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return Err(os_error("could not open a folder of the update"));
    current = std::move(next);
  }
  return current;
}

// write() may take only part of the data, so the loop moves on by what was written. An interrupted
// call is repeated, and a result of zero counts as a failure so the loop cannot spin.
Status<std::string> write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Err(os_error("could not write a file of the update"));
    p += w;
    size -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

Status<std::string> unpack_into(std::span<const uint8_t> bytes, const std::filesystem::path& folder,
                                UnpackLimits limits) {
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return Err(os_error("could not open the staging folder"));
  if (!archive_library()) return Err(archive_library().error());
  // Created after the library check because the deleter also calls into libarchive.
  std::unique_ptr<archive, ArchiveDeleter> a(libarchive().archive_read_new());
  libarchive().archive_read_support_format_tar(a.get());
  libarchive().archive_read_support_filter_gzip(a.get());
  libarchive().archive_read_support_filter_xz(a.get());
  libarchive().archive_read_support_filter_zstd(a.get());
  if (libarchive().archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return Err(fmt::format("the update archive cannot be read: {}", libarchive().archive_error_string(a.get())));

  // Holds components rather than raw names, so "a/b" and "./a//b" count as the same entry.
  std::set<std::vector<std::string>> seen;
  uint64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const int r = libarchive().archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings from libarchive are not ARCHIVE_OK either and end the unpacking too.
    if (r != ARCHIVE_OK)
      return Err(fmt::format("the update archive cannot be read: {}", libarchive().archive_error_string(a.get())));
    // Each header counts, the top folder's included. With a limit of 2, the third header is
    // refused.
    if (++entries > limits.max_entries) return Err(std::string("the update archive has too many entries"));
    const char* raw = libarchive().archive_entry_pathname(entry);
    // A missing name becomes an empty one, which components() refuses.
    const std::string name = raw ? raw : "";
    auto parts = components(name);
    if (!parts) {
      // The archive's own top folder ("./") is no entry of its own.
      if (name == "." || name == "./") continue;
      return Err(fmt::format("the update archive has an entry outside its folder: {}", name));
    }
    // libarchive keeps a hard link's target in a field of its own, so the type test below is not
    // enough to find one.
    if (libarchive().archive_entry_hardlink(entry)) return Err(fmt::format("the update archive has a link: {}", name));
    const mode_t type = libarchive().archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
      return Err(fmt::format("the update archive has an entry that is no file or folder: {}", name));
    const mode_t mode = libarchive().archive_entry_perm(entry);
    if (mode & (S_ISUID | S_ISGID))
      return Err(fmt::format("the update archive has a setuid or setgid entry: {}", name));
    // Only named entries are recorded. A folder made implicitly for "a/b" may still be named later
    // as "a".
    if (!seen.insert(*parts).second) return Err(fmt::format("the update archive names an entry twice: {}", name));

    const bool is_dir = type == AE_IFDIR;
    // components() never returns an empty list, so the subtraction cannot wrap.
    auto parent = open_folder(root.fd, *parts, parts->size() - 1);
    if (!parent) return Err(parent.error());
    const std::string& leaf = parts->back();
    if (is_dir) {
      if (::mkdirat(parent->fd, leaf.c_str(), 0755) != 0 && errno != EEXIST)
        return Err(os_error("could not make a folder of the update"));
      // Opening the folder proves that a name which already existed is a real folder and not a
      // file or link.
      Fd check(::openat(parent->fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (check.fd < 0) return Err(os_error("could not open a folder of the update"));
      continue;
    }
    // One execute bit of any class is enough: 0700 becomes 0755, while 0640 becomes 0644.
    const mode_t file_mode = (mode & 0111) ? 0755 : 0644;
    // O_EXCL makes this fail if the name exists in any form, so nothing already there is
    // overwritten.
    Fd out(::openat(parent->fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (out.fd < 0) return Err(os_error(fmt::format("could not create {} of the update", name)));
    for (;;) {
      const la_ssize_t n = libarchive().archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0)
        return Err(fmt::format("the update archive cannot be read: {}", libarchive().archive_error_string(a.get())));
      // Counts the bytes actually unpacked, over all files, and tests the sum before writing the
      // block. The limit therefore does not rely on sizes stated in the headers.
      total += static_cast<uint64_t>(n);
      if (total > limits.max_total_bytes) return Err(std::string("the update archive unpacks too large"));
      if (auto w = write_all(out.fd, buffer.data(), static_cast<size_t>(n)); !w) return w;
    }
    // The umask may have narrowed the mode; the masked mode is what the file gets.
    if (::fchmod(out.fd, file_mode) != 0) return Err(os_error("could not set a file's mode"));
  }
  return {};
}

Result<std::filesystem::path, std::string> unpack_beside(std::span<const uint8_t> archive,
                                                         const std::filesystem::path& parent, UnpackLimits limits) {
  // mkdtemp() replaces the six X's in place, so the string must be writable and end with them.
  std::string pattern = (parent / ".dravo-staging-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Err(os_error("could not make the staging folder"));
  const std::filesystem::path staging = pattern;
  auto unpacked = unpack_into(archive, staging, limits);
  // The mode is widened only after everything is unpacked; until then the folder is open to its
  // owner alone.
  if (unpacked && ::chmod(staging.c_str(), 0755) != 0)
    unpacked = Err(os_error("could not set the staging folder's mode"));
  if (!unpacked) {
    std::error_code ec;
    // The error_code form does not throw, so a failed removal cannot hide the error that is
    // returned.
    std::filesystem::remove_all(staging, ec);
    return Err(unpacked.error());
  }
  return staging;
}

}  // namespace dravo::update
