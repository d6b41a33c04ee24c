/*
 * Maps a repository, revision and file name to paths in a model cache on disk, and hashes files so
 * that a download can be checked. The cache root comes from the environment. Names pass a
 * component check before they are joined to the root, and a refused name yields an empty path or
 * nullopt. A lookup turns a revision into a commit through a small file under refs, then looks for
 * the file under snapshots. Both public digests share one streaming reader and differ in algorithm
 * and prefix.
 */
#include "core/asr/hub/hub.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <openssl/evp.h>

#include "core/base/hex.h"

namespace dravo::asr::hub {
namespace fs = std::filesystem;

// Splits at slashes and checks each part. The loop runs while start <= size so that a trailing
// slash yields a last empty part: for "a/" start becomes 2, the part is empty and the name is
// refused.
bool is_safe_relative_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    start = end + 1;
  }
  return true;
}

namespace {

bool is_single_component(std::string_view s) {
  return is_safe_relative_name(s) && s.find('/') == std::string_view::npos;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<HubCache> HubCache::from_environment() {
  if (auto v = env("HF_HUB_CACHE")) return HubCache(*v);
  if (auto v = env("HF_HOME")) return HubCache(fs::path(*v) / "hub");
  if (auto v = env("XDG_CACHE_HOME")) return HubCache(fs::path(*v) / "huggingface" / "hub");
  if (auto v = env("HOME")) return HubCache(fs::path(*v) / ".cache" / "huggingface" / "hub");
  return std::nullopt;
}

fs::path HubCache::repo_folder(std::string_view repo_id) const {
  size_t slash = repo_id.find('/');
  // Exactly one slash is accepted: "org/model" becomes models--org--model, while "a/b/c" fails
  // because its second half still holds a slash.
  if (slash == std::string_view::npos || !is_single_component(repo_id.substr(0, slash)) ||
      !is_single_component(repo_id.substr(slash + 1))) {
    return {};
  }
  return root_ / ("models--" + std::string(repo_id.substr(0, slash)) + "--" + std::string(repo_id.substr(slash + 1)));
}

std::optional<fs::path> HubCache::lookup(const RepoRef& repo, std::string_view file) const {
  fs::path folder = repo_folder(repo.repo_id);
  if (folder.empty() || !is_safe_relative_name(file) || !is_single_component(repo.revision)) {
    return std::nullopt;
  }
  std::string commit = repo.revision;
  std::error_code ec;
  // Without a ref the revision itself serves as the commit folder. A ref that exists but yields no
  // usable commit ends the lookup; there is no fallback.
  if (fs::exists(folder / "refs" / repo.revision, ec)) {
    auto recorded = recorded_commit(repo.repo_id, repo.revision);
    if (!recorded) return std::nullopt;
    commit = *recorded;
  }
  fs::path entry = folder / "snapshots" / commit / fs::path(std::string(file));
  if (!fs::is_regular_file(entry, ec)) return std::nullopt;  // follows links
  return entry;
}

std::optional<std::string> HubCache::recorded_commit(std::string_view repo_id, std::string_view revision) const {
  fs::path folder = repo_folder(repo_id);
  if (folder.empty() || !is_single_component(revision)) return std::nullopt;
  std::ifstream ref(folder / "refs" / std::string(revision));
  if (!ref) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(ref)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!is_single_component(text)) return std::nullopt;
  return text;
}

namespace {

// The digest of `prefix` followed by the file's bytes, as lower-case hex.
HubResult<std::string> file_digest(const fs::path& path, const EVP_MD* md, std::string_view prefix) {
  // Cleared so that a stale error is not reported; a directory that opened without an error is
  // reported as EISDIR.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in || fs::is_directory(path)) {
    return Err(HubError{std::strerror(errno != 0 ? errno : EISDIR)});
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  std::vector<char> block(1 << 16);
  while (in) {
    // The last read is usually short, so gcount bounds what is hashed.
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  if (in.bad()) return Err(HubError{"could not read " + path.string()});
  return lower_hex({digest, length});
}

}  // namespace

HubResult<std::string> file_sha256(const fs::path& path) { return file_digest(path, EVP_sha256(), {}); }

HubResult<std::string> file_git_object_id(const fs::path& path) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return Err(HubError{ec.message()});
  // Git hashes a header before the content: for a 5-byte file it is "blob 5" and a NUL, seven
  // bytes in all.
  std::string head = "blob " + std::to_string(size);
  head.push_back('\0');
  return file_digest(path, EVP_sha1(), head);
}

}  // namespace dravo::asr::hub
