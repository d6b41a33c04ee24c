/*
 * Locates the llama-server executable below a resource folder and checks it against the pinned
 * SHA-256 values. `locate_bundled_executable` yields a path, which a caller can pass to
 * `verify_bundled_runtime`; that hashes the executable first and then hands its folder to
 * `verify_tree`. `hash_file` is the one place that reads file contents, for the digest checks here
 * and for the tree walk alike. The only shared state is the pin, built once and constant
 * afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "core/base/atomic_file.h"
#include "runtime-asset/pinned_build.h"
#include "runtime-asset/runtime_asset.h"
#include "runtime-asset/tree_internal.h"

namespace dravo::runtime_asset {
namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 1 << 20;

// `stat` resolves links, so a link to a regular file counts as a hit, while a dangling link or a
// folder named llama-server does not.
bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_paths(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += p.string();
  }
  return out;
}

}  // namespace

Result<std::string, HashFailure> hash_file(const fs::path& path, bool follow_links) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the type check below gets
  // its chance to refuse it. With O_NOFOLLOW, a path whose last component is a link fails here
  // instead of being hashed through.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return Err(HashFailure{true, os_error_message(errno)});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
  // read below.
  if (::fstat(fd, &st) != 0) return Err(HashFailure{true, os_error_message(errno)});
  if (!S_ISREG(st.st_mode)) return Err(HashFailure{true, "not a regular file"});

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return Err(HashFailure{false, "SHA-256 is unavailable"});
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kChunk);
    if (n < 0) {
      // A signal can interrupt the read before any data arrives; the digest state is untouched, so
      // the same read is simply retried.
      if (errno == EINTR) continue;
      return Err(HashFailure{false, os_error_message(errno)});
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &len);
  return hex(d, len);
}

AssetResult<std::string> file_sha256(const fs::path& path) {
  auto digest = hash_file(path, true);
  // The `opening` flag selects the wording: failures up to the type check are "could not read",
  // later ones "could not hash". Both become Corrupt.
  if (!digest) {
    const auto& f = digest.error();
    return Err(RuntimeAssetError{f.opening
                                     ? fmt::format("could not read {} for verification: {}", path.string(), f.message)
                                     : fmt::format("could not hash {}: {}", path.string(), f.message),
                                 RuntimeAssetErrorKind::Corrupt});
  }
  return std::move(*digest);
}

Status<RuntimeAssetError> verify_sha256(const fs::path& path, std::string_view expected) {
  auto got = file_sha256(path);
  if (!got) return Err(got.error());
  // Plain string comparison: an upper-case `expected` fails even when it denotes the same digest.
  if (*got != expected)
    return Err(
        RuntimeAssetError{fmt::format("sha256 mismatch for {}: expected {}, got {}", path.string(), expected, *got),
                          RuntimeAssetErrorKind::Corrupt});
  return {};
}

const RuntimePin& pinned_runtime() {
  static const RuntimePin pin{std::string(kPinnedServerSha256), std::string(kPinnedManifest)};
  return pin;
}

std::string RuntimeLookup::describe() const {
  if (found) return fmt::format("found at {}", found->string());
  if (searched.empty())
    return fmt::format("no llama-server build is pinned for this target ({}), so local cleanup cannot run here",
                       target);
  return fmt::format("not found for target {}; searched: {}", target, join_paths(searched));
}

std::optional<fs::path> executable_resource_dir() {
  std::error_code ec;
  // The kernel's own link does not depend on the working directory or on how the program was
  // started.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::vector<fs::path> bundled_roots(const fs::path& resource_dir) {
  return {resource_dir / "resources" / "llama-runtime", resource_dir / "llama-runtime"};
}

RuntimeLookup locate_bundled_executable(const fs::path& resource_dir) {
  RuntimeLookup lookup;
  const auto tried = [&](fs::path candidate) {
    // Recorded before the test, so misses appear in `describe()` and a hit is the last element of
    // `searched`.
    lookup.searched.push_back(candidate);
    if (!is_regular_following_links(candidate)) return false;
    lookup.found = std::move(candidate);
    return true;
  };
  for (const auto& root : bundled_roots(resource_dir)) {
    if (tried(root / "llama-server")) return lookup;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that is absent or unreadable is passed over, and the next root still gets its turn.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (tried(it->path() / "llama-server")) return lookup;
    }
  }
  return lookup;
}

Status<RuntimeAssetError> verify_bundled_runtime(const fs::path& server_path, const RuntimePin& pin) {
  const auto server_mismatch = [](const std::string& what) {
    return Err(RuntimeAssetError{
        fmt::format("the bundled local model server does not match the pinned {} build: {}", kBuildLabel, what),
        RuntimeAssetErrorKind::Corrupt});
  };
  auto digest = file_sha256(server_path);
  if (!digest) return server_mismatch(digest.error().message);
  if (*digest != pin.server_sha256)
    return server_mismatch(
        fmt::format("sha256 mismatch for {}: expected {}, got {}", server_path.string(), pin.server_sha256, *digest));
  if (!server_path.has_parent_path()) return {};
  // The executable was just hashed; the folder walk reuses that digest rather than
  // reading the largest file twice.
  struct stat st {};
  // The digest above was taken through links, but the walk uses `lstat`. It may stand in for the
  // walk's own hash only if the path itself is a regular file. The bare file name matches the
  // walk's relative path because the server lies directly in the walked root.
  const bool regular = ::lstat(server_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const KnownDigest known{server_path.filename().string(), *digest};
  return verify_tree(server_path.parent_path(), pin.manifest, regular ? &known : nullptr);
}

}  // namespace dravo::runtime_asset
