/*
 * Turns a folder on disk and a manifest text into the same kind of sorted listing and compares the
 * two. `parse_manifest` produces the pinned side; `Walker` produces the disk side, taking file
 * digests from `hash_file` or from a digest the caller already has. `verify_tree` then checks both
 * directions, pinned entries against the disk and disk entries against the pin, and reports the
 * first difference in path order. A link that was replaced by a copy of its file is still accepted
 * if the manifest's own links lead to that digest.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <openssl/evp.h>

#include "core/base/atomic_file.h"
#include "core/base/unicode.h"
#include "runtime-asset/runtime_asset.h"
#include "runtime-asset/tree_internal.h"

namespace dravo::runtime_asset {
namespace fs = std::filesystem;

namespace {

RuntimeAssetError corrupt(std::string message) { return {std::move(message), RuntimeAssetErrorKind::Corrupt}; }
RuntimeAssetError io(const std::string& path, int code) {
  return {fmt::format("{}: {}", path, os_error_message(code)), RuntimeAssetErrorKind::Io};
}

std::string_view special_name(mode_t mode) {
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

// A multi-byte character is decoded from its first byte: for C2 A0 the inner loop steps back from
// A0 to C2, and both bytes are removed together. Trimming ends at the first scalar that is invalid
// or not white space.
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Trailing white space, Unicode included: step back over one scalar at a time.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto scalar = unicode::decode_at(s, start);
    if (!scalar.valid || !unicode::is_white_space(scalar.value)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string sha256_of_empty() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest("", 0, d, &n, EVP_sha256(), nullptr);
  return hex(d, n);
}

// Collects entries depth first in the order the system returns them, so `out` must be sorted
// afterwards. `root` and `known` are borrowed and must outlive the walk; a null `known` means each
// regular file is hashed. Folders get no entry of their own, in line with a manifest that has only
// "f" and "l" lines.
struct Walker {
  const fs::path& root;
  const KnownDigest* known;
  TreeListing out;

  Status<RuntimeAssetError> walk(const fs::path& dir, const std::string& rel_dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return Err(io(dir.string(), errno));
    std::vector<std::string> names;
    // `readdir` returns null both at the end and on failure, and only errno tells them apart. It
    // must be zero before each call, hence the second reset at the end of the loop body.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    // Saved at once, because `closedir` may change errno. Names are gathered completely and the
    // folder is closed before any recursion, so nesting depth does not pile up open descriptors.
    const int read_errno = errno;
    ::closedir(d);
    if (read_errno != 0) return Err(io(dir.string(), read_errno));
    for (const auto& name : names) {
      const fs::path path = dir / name;
      const std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
      // Names come from the directory listing, so they cannot climb out; checked anyway.
      if (name.find('/') != std::string::npos || name == "..")
        return Err(corrupt(fmt::format("{} escaped the runtime tree root", path.string())));
      struct stat st {};
      // `lstat` reports a link as a link, so a link to a folder is recorded and not entered; the
      // walk cannot leave the root or loop through one.
      if (::lstat(path.c_str(), &st) != 0) return Err(io(path.string(), errno));
      if (S_ISDIR(st.st_mode)) {
        if (auto r = walk(path, rel); !r) return r;
      } else if (S_ISLNK(st.st_mode)) {
        // Some file systems report size 0 for a link, which is why 255 is the fallback. `readlink`
        // adds no terminator, so the string is cut to the returned length: for "libggml.so.0" the
        // buffer has 13 bytes and 12 remain.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return Err(io(path.string(), errno));
        target.resize(static_cast<size_t>(n));
        out.emplace_back(rel, TreeEntry::symlink(unicode::from_utf8_lossy(target)));
      } else if (S_ISREG(st.st_mode)) {
        if (known && known->rel_path == rel) {
          out.emplace_back(rel, TreeEntry::file(known->sha256));
          continue;
        }
        // Refuses links, so a file swapped for a link after the `lstat` above yields an error and
        // not the digest of some other file.
        auto digest = hash_file(path, false);
        if (!digest)
          return Err(RuntimeAssetError{fmt::format("{}: {}", path.string(), digest.error().message),
                                       RuntimeAssetErrorKind::Io});
        out.emplace_back(rel, TreeEntry::file(std::move(*digest)));
      } else {
        out.emplace_back(rel, TreeEntry{TreeEntry::Kind::Special, std::string(special_name(st.st_mode))});
      }
    }
    return {};
  }
};

void sort_listing(TreeListing& listing) {
  // The stable sort keeps entries with equal paths in their original order, so the first one stays
  // first.
  std::stable_sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Works on text alone and does not touch the disk. "lib/libggml.so.0" with target
// "libggml.so.0.25.3" gives "lib/libggml.so.0.25.3"; "lib/a" with "../b" gives "b". `ok` becomes
// false when ".." would climb above the root, which an empty result could not express, since that
// also stands for the root itself.
std::string join_segment(std::string_view current, std::string_view target, bool& ok) {
  // The folder of `current`, then `target` applied one segment at a time.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = current.find('/', start);
    parts.emplace_back(current.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  parts.pop_back();  // the link's own name
  start = 0;
  for (;;) {
    const size_t slash = target.find('/', start);
    const std::string_view seg =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Empty segments ("a//b") and "." leave the position unchanged.
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      if (parts.empty()) {
        ok = false;
        return {};
      }
      parts.pop_back();
    } else {
      parts.emplace_back(seg);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string joined;
  for (const auto& p : parts) {
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  ok = true;
  return joined;
}

// A manifest link where the folder has a copy of the linked file: follow the
// manifest's links (relative targets only) to a file with the same digest.
bool link_satisfied_by_copy(const std::map<std::string, const TreeEntry*>& manifest, const std::string& path,
                            const std::string& disk_digest) {
  std::string current = path;
  // A chain without repetition visits each entry at most once, so the manifest's size is enough
  // steps. Links that form a cycle, such as a to b to a, use up the steps and end in false.
  for (size_t step = 0; step < manifest.size(); ++step) {
    const auto it = manifest.find(current);
    // The target must be a listed path; a link to a folder or to something outside the manifest
    // cannot vouch for a copy.
    if (it == manifest.end()) return false;
    const TreeEntry& e = *it->second;
    if (e.kind == TreeEntry::Kind::File) return e.text == disk_digest;
    if (e.text.empty() || e.text.front() == '/') return false;
    bool ok = false;
    current = join_segment(current, e.text, ok);
    if (!ok) return false;
  }
  return false;
}

}  // namespace

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first, so 0x0a becomes "0a".
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

std::string TreeEntry::describe() const {
  switch (kind) {
    case Kind::File: return "file " + text;
    case Kind::Symlink: return "symlink -> " + text;
    case Kind::Special: return text;
  }
  return text;
}

AssetResult<TreeListing> parse_manifest(std::string_view text) {
  TreeListing listing;
  size_t start = 0;
  // `<=` together with the size + 1 set after the last line makes the loop handle a final line
  // without a newline, and an empty text as one blank line.
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = trim_end(line);
    if (line.empty() || line.front() == '#') continue;
    const auto malformed = [&] { return Err(corrupt(fmt::format("malformed runtime manifest line: {}", line))); };
    const size_t s1 = line.find(' ');
    if (s1 == std::string_view::npos) return malformed();
    const size_t s2 = line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) return malformed();
    const std::string_view kind = line.substr(0, s1);
    std::string second(line.substr(s1 + 1, s2 - s1 - 1));
    // Everything after the second space, so paths may contain spaces.
    std::string path(line.substr(s2 + 1));
    if (kind == "f") {
      listing.emplace_back(std::move(path), TreeEntry::file(std::move(second)));
    } else if (kind == "l") {
      listing.emplace_back(std::move(path), TreeEntry::symlink(std::move(second)));
    } else {
      return malformed();
    }
  }
  sort_listing(listing);
  return listing;
}

AssetResult<TreeListing> tree_listing(const fs::path& root, const KnownDigest* known) {
  Walker w{root, known, {}};
  if (auto r = w.walk(root, ""); !r) return Err(r.error());
  sort_listing(w.out);
  return std::move(w.out);
}

AssetResult<TreeListing> tree_manifest(const fs::path& root) { return tree_listing(root, nullptr); }

std::string manifest_text(const TreeListing& listing) {
  std::string out;
  for (const auto& [path, e] : listing) {
    if (e.kind == TreeEntry::Kind::Special) continue;
    if (!out.empty()) out += '\n';
    out += fmt::format("{} {} {}", e.kind == TreeEntry::Kind::File ? "f" : "l", e.text, path);
  }
  return out;
}

Status<RuntimeAssetError> verify_tree(const fs::path& root, std::string_view manifest_text, const KnownDigest* known) {
  // Parsed first, so a malformed manifest is reported before any file is hashed.
  auto pinned = parse_manifest(manifest_text);
  if (!pinned) return Err(pinned.error());
  auto disk = tree_listing(root, known);
  if (!disk) return Err(disk.error());

  // The maps point into `*pinned` and `*disk`, which must not change while they are in use.
  // `emplace` keeps the first entry of a repeated path.
  std::map<std::string, const TreeEntry*> by_path_pinned, by_path_disk;
  for (const auto& [p, e] : *pinned) by_path_pinned.emplace(p, &e);
  for (const auto& [p, e] : *disk) by_path_disk.emplace(p, &e);
  const auto differs = [](const std::string& what) {
    return Err(corrupt(
        fmt::format("the bundled local model runtime does not match the pinned {} build: {}", kBuildLabel, what)));
  };

  for (const auto& [path, want] : *pinned) {
    const auto it = by_path_disk.find(path);
    if (it == by_path_disk.end()) return differs(fmt::format("{} is missing", path));
    const TreeEntry& have = *it->second;
    if (have == want) continue;
    // The disk has a file where a link is pinned. The link chain is followed in the manifest, not
    // on disk, so the copy is measured against a pinned digest.
    if (want.kind == TreeEntry::Kind::Symlink && have.kind == TreeEntry::Kind::File &&
        link_satisfied_by_copy(by_path_pinned, path, have.text))
      continue;
    return differs(fmt::format("{} is {} but the pinned tree has {}", path, have.describe(), want.describe()));
  }
  // A root written with a trailing slash has an empty `filename()`, so the name is then taken from
  // its parent path: "x/llama-runtime/" is recognised like "x/llama-runtime".
  const bool llama_root = root.filename() == "llama-runtime" ||
                          (root.filename().empty() && root.parent_path().filename() == "llama-runtime");
  for (const auto& [path, have] : *disk) {
    if (by_path_pinned.count(path)) continue;
    // The digest comparison admits only a zero-length file, and the exact path admits it only
    // directly in the root.
    if (llama_root && path == ".gitkeep" && have.kind == TreeEntry::Kind::File && have.text == sha256_of_empty())
      continue;
    return differs(fmt::format("{} ({}) is not part of the pinned tree", path, have.describe()));
  }
  return {};
}

Status<RuntimeAssetError> verify_runtime_tree_against(const fs::path& root, std::string_view manifest) {
  return verify_tree(root, manifest, nullptr);
}

}  // namespace dravo::runtime_asset
