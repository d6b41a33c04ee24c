/*
 * Exercises lookup, hashing, manifest parsing and folder verification on real directories below
 * the system's temporary folder. The BundledRuntime tests need a built runtime at `kRuntime` and
 * damage private copies of it, while the RuntimeTree tests build small trees and pin them with
 * their own listing or a handwritten manifest. Expected digests come from `sha256_hex`, which
 * hashes in memory and so stays independent of `hash_file`. Messages are compared in full, so a
 * change of wording in the library has to be matched here.
 */
#include "runtime-asset/runtime_asset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace dravo::runtime_asset {
namespace {
namespace fs = std::filesystem;

// One-shot digest over a string; the two-digit format keeps leading zeros, so byte 0x0a becomes
// "0a" and the result has 64 characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += fmt::format("{:02x}", d[i]);
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the parent folders and replaces existing content. The stream is a temporary, closed at
// the end of the statement, so the bytes can be read back as soon as this returns. Opening follows
// links: to replace a link itself, remove it first.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Owns a fresh directory and deletes it with all its content on destruction. A copy of this object
// would delete the same directory, so fixtures hold it as a member and are not copied.
struct TempDir {
  fs::path path;
  TempDir() {
    // `mkdtemp` rewrites the six X characters in place, hence a mutable string.
    std::string t = (fs::temp_directory_path() / "dravo-asset-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

const fs::path kRuntime = DRAVO_LLAMA_RUNTIME;

// A copy of the real runtime folder, with its pin.
struct RuntimeCopy {
  // Must stay declared before `dir`, whose initialiser reads `tmp.path`; members are initialised
  // in declaration order.
  TempDir tmp;
  fs::path dir = tmp.path / "linux-x86_64";
  RuntimeCopy() {
    fs::create_directories(dir);
    // With default options `fs::copy` follows links, so a linked library arrives as a plain file.
    // Verification accepts that as long as the manifest's link leads to a file with the same
    // digest.
    for (const auto& e : fs::directory_iterator(kRuntime)) fs::copy(e.path(), dir / e.path().filename());
  }
};

TEST(BundledRuntime, TheRealBuildVerifiesAgainstItsCompiledInPin) {
  // Stops here when the server has not been built, so the failure names the setup step instead of
  // a digest error.
  ASSERT_TRUE(fs::is_regular_file(kRuntime / "llama-server")) << "run scripts/setup: llama-server is not built";
  EXPECT_EQ(pinned_runtime().server_sha256.size(), 64u);
  const auto ok = verify_bundled_runtime(kRuntime / "llama-server");
  EXPECT_TRUE(ok) << ok.error().message;
}

TEST(BundledRuntime, OneChangedByteIsNamedWithBothDigests) {
  // The two files fail at different stages. A changed LICENSE leaves the executable's digest
  // intact and is found by the folder comparison; a changed llama-server is refused before the
  // folder is looked at, which gives the other message.
  for (const std::string file : {"LICENSE", "llama-server"}) {
    SCOPED_TRACE(file);
    RuntimeCopy copy;
    const fs::path changed = copy.dir / file;
    std::string bytes = read_file(changed);
    ASSERT_FALSE(bytes.empty());
    const std::string before = sha256_hex(bytes);
    // Flips the lowest bit of the middle byte. The file size stays the same, so only the content
    // digest can reveal the change.
    bytes[bytes.size() / 2] ^= 1;
    write_file(changed, bytes);
    const std::string after = sha256_hex(bytes);

    const auto r = verify_bundled_runtime(copy.dir / "llama-server");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RuntimeAssetErrorKind::Corrupt);
    if (file == "LICENSE") {
      EXPECT_EQ(r.error().message,
                fmt::format("the bundled local model runtime does not match the pinned v0.4.0 build: LICENSE is "
                            "file {} but the pinned tree has file {}",
                            after, before));
    } else {
      EXPECT_EQ(r.error().message,
                fmt::format("the bundled local model server does not match the pinned v0.4.0 build: sha256 "
                            "mismatch for {}: expected {}, got {}",
                            changed.string(), before, after));
    }
  }
}

TEST(BundledRuntime, AnExtraOrMissingFileFailsTheFolder) {
  {
    RuntimeCopy copy;
    // Each pinned entry still matches, so the comparison gets as far as its second pass, which
    // looks for entries on disk that the manifest lacks.
    write_file(copy.dir / "notes.txt", "x");
    const auto r = verify_bundled_runtime(copy.dir / "llama-server");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("the bundled local model runtime does not match the pinned v0.4.0 "
                                             "build: notes.txt (file {}) is not part of the pinned tree",
                                             sha256_hex("x")));
  }
  {
    RuntimeCopy copy;
    // The opposite direction: the first pass looks up each pinned path on disk and stops at the
    // one that is gone.
    fs::remove(copy.dir / "LICENSE");
    const auto r = verify_bundled_runtime(copy.dir / "llama-server");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "the bundled local model runtime does not match the pinned v0.4.0 build: LICENSE is missing");
  }
}

TEST(BundledRuntime, AFifoInTheFolderIsReportedWithoutBeingOpened) {
  RuntimeCopy copy;
  // Nobody opens the writing end, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((copy.dir / "pipe").c_str(), 0600), 0);
  const auto r = verify_bundled_runtime(copy.dir / "llama-server");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "the bundled local model runtime does not match the pinned v0.4.0 build: pipe (fifo) is not part of "
            "the pinned tree");
  // Hashing it directly refuses too, rather than blocking on the open.
  const auto h = verify_sha256(copy.dir / "pipe", std::string(64, '0'));
  // The refusal comes from the file type, before any digest exists to compare with the expected
  // one.
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message,
            fmt::format("could not read {} for verification: not a regular file", (copy.dir / "pipe").string()));
}

// A build with versioned library links, pinned from its own listing.
struct LinkedTree {
  TempDir tmp;
  fs::path root = tmp.path / "build";
  std::string manifest;
  LinkedTree() {
    write_file(root / "llama-server", "server");
    write_file(root / "lib/libggml.so.0.25.3", "library bytes");
    // Link targets are relative to the link's own folder, giving a chain of two hops: libggml.so
    // to libggml.so.0 to libggml.so.0.25.3.
    fs::create_symlink("libggml.so.0.25.3", root / "lib/libggml.so.0");
    fs::create_symlink("libggml.so.0", root / "lib/libggml.so");
    auto listing = tree_manifest(root);
    // A non-fatal check, because GoogleTest's ASSERT macros return from the enclosing function and
    // cannot be used in a constructor.
    EXPECT_TRUE(listing);
    manifest = manifest_text(*listing);
  }
  // Imitates a copy or packaging step that replaces links by the content they lead to. Each link
  // is removed first; writing to it directly would go through to the library and leave the link in
  // place.
  void links_to_copies() {
    for (const char* link : {"lib/libggml.so.0", "lib/libggml.so"}) {
      fs::remove(root / link);
      write_file(root / link, "library bytes");
    }
  }
};

TEST(RuntimeTree, ListsFilesAndLinksSortedByPath) {
  LinkedTree t;
  // Byte order puts a path before longer paths it is a prefix of, and "lib/" before "llama-server"
  // because 'i' sorts before 'l'. Link lines carry the target ahead of the path, and the last line
  // has no newline.
  EXPECT_EQ(t.manifest, fmt::format("l libggml.so.0 lib/libggml.so\nl libggml.so.0.25.3 lib/libggml.so.0\n"
                                    "f {} lib/libggml.so.0.25.3\nf {} llama-server",
                                    sha256_hex("library bytes"), sha256_hex("server")));
  EXPECT_TRUE(verify_runtime_tree_against(t.root, t.manifest));
}

TEST(RuntimeTree, LinksCopiedAsTheirFilesPassAndADifferentCopyFails) {
  LinkedTree t;
  t.links_to_copies();
  // lib/libggml.so is now a file where the manifest has a link. Following the manifest's two hops
  // ends at the pinned digest of "library bytes", so the copy is accepted.
  EXPECT_TRUE(verify_runtime_tree_against(t.root, t.manifest));
  // The same two hops still end at the digest of "library bytes", which the new content no longer
  // has.
  write_file(t.root / "lib/libggml.so", "other bytes");
  const auto r = verify_runtime_tree_against(t.root, t.manifest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("the bundled local model runtime does not match the pinned v0.4.0 build: lib/libggml.so is "
                        "file {} but the pinned tree has symlink -> libggml.so.0",
                        sha256_hex("other bytes")));
}

TEST(RuntimeTree, AbsoluteOrEscapingManifestLinksNeedTheSameLinkOnDisk) {
  // Neither target can be followed inside the manifest. The first is absolute; the second, seen
  // from lib/, uses its first ".." to reach the root and has nothing left to drop for the second.
  for (const std::string target : {"/usr/lib/libggml.so.0.25.3", "../../libggml.so.0.25.3"}) {
    SCOPED_TRACE(target);
    LinkedTree t;
    const std::string manifest = fmt::format("f {} lib/libggml.so.0.25.3\nl {} lib/libggml.so\nf {} llama-server",
                                             sha256_hex("library bytes"), target, sha256_hex("server"));
    // This manifest does not list libggml.so.0, so leaving it on disk would be reported as an
    // extra entry and hide the case under test.
    fs::remove(t.root / "lib/libggml.so.0");
    fs::remove(t.root / "lib/libggml.so");
    write_file(t.root / "lib/libggml.so", "library bytes");
    // The copy has the right bytes, yet it is refused because the link cannot be traced to a
    // pinned file.
    EXPECT_FALSE(verify_runtime_tree_against(t.root, manifest));
    fs::remove(t.root / "lib/libggml.so");
    fs::create_symlink(target, t.root / "lib/libggml.so");
    // An identical link passes on its text alone. The target is not opened, so it does not matter
    // that it may not exist.
    EXPECT_TRUE(verify_runtime_tree_against(t.root, manifest));
  }
}

TEST(RuntimeTree, AnEmptyGitkeepIsAcceptedOnlyAtALlamaRuntimeRoot) {
  struct Case {
    std::string root_name, path, content;
    bool accepted;
  };
  const Case cases[] = {
      {"llama-runtime", ".gitkeep", "", true},
      {"llama-runtime", ".gitkeep", "x", false},
      {"llama-runtime", "sub/.gitkeep", "", false},
      {"linux-x86_64", ".gitkeep", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root_name + "/" + c.path + " [" + c.content + "]");
    TempDir tmp;
    const fs::path root = tmp.path / c.root_name;
    write_file(root / "llama-server", "server");
    // The manifest is taken before the .gitkeep is written, so that file is an extra entry in each
    // case.
    const std::string manifest = manifest_text(*tree_manifest(root));
    // One condition changes per rejected case: the content, the depth below the root, or the name
    // of the root folder.
    write_file(root / c.path, c.content);
    const auto r = verify_runtime_tree_against(root, manifest);
    EXPECT_EQ(bool(r), c.accepted);
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error().message,
                fmt::format("the bundled local model runtime does not match the pinned v0.4.0 build: {} (file {}) "
                            "is not part of the pinned tree",
                            c.path, sha256_hex(c.content)));
    }
  }
}

TEST(RuntimeManifest, LinesParseOrFailAsWritten) {
  struct Case {
    std::string text;
    std::optional<TreeListing> listing;  // none: malformed
    std::string error;
  };
  // The path is whatever follows the second space, so it may contain spaces itself, while trailing
  // white space and a carriage return are cut. Comments and blank lines vanish, and z before a
  // comes back sorted. In the last case the leading space makes the kind field empty; it also
  // stays in the message, since only line ends are trimmed.
  const Case cases[] = {
      {"f abc llama-server", TreeListing{{"llama-server", TreeEntry::file("abc")}}, ""},
      {"l target a link with spaces  \r", TreeListing{{"a link with spaces", TreeEntry::symlink("target")}}, ""},
      {"# a comment\n   \n\nf d z\nf d a", TreeListing{{"a", TreeEntry::file("d")}, {"z", TreeEntry::file("d")}}, ""},
      {"f onlyonespace", std::nullopt, "malformed runtime manifest line: f onlyonespace"},
      {"ff d path", std::nullopt, "malformed runtime manifest line: ff d path"},
      {"d d path", std::nullopt, "malformed runtime manifest line: d d path"},
      {" f d path", std::nullopt, "malformed runtime manifest line:  f d path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_manifest(c.text);
    if (c.listing) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.listing);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(r.error().kind, RuntimeAssetErrorKind::Corrupt);
    }
  }
}

TEST(RuntimeDigest, ComparesLowerCaseHexExactlyAndNamesUnreadableFiles) {
  TempDir tmp;
  write_file(tmp.path / "f", "abc");
  const std::string digest = sha256_hex("abc");
  EXPECT_TRUE(verify_sha256(tmp.path / "f", digest));
  std::string upper = digest;
  // The cast to unsigned char is required: `std::toupper` is undefined for negative values other
  // than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto r = verify_sha256(tmp.path / "f", upper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            fmt::format("sha256 mismatch for {}: expected {}, got {}", (tmp.path / "f").string(), upper, digest));
  const auto missing = verify_sha256(tmp.path / "none", digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            fmt::format("could not read {} for verification: No such file or directory (os error 2)",
                        (tmp.path / "none").string()));
  // A file that cannot be opened is reported as Corrupt, not as Missing or Io.
  EXPECT_EQ(missing.error().kind, RuntimeAssetErrorKind::Corrupt);
}

TEST(RuntimeLookupTest, SearchOrderIsFirstRootThenItsSubfoldersThenTheSecondRoot) {
  struct Case {
    std::vector<std::string> servers;  // relative to the resource folder
    std::string found;                 // empty: none
    // Number of candidates tried, the hit included. In the third case the first root does not
    // exist, so it costs one try and has no subfolders to visit: 1 + 1 = 2. In the fourth, the
    // second root's own path and its subfolder add two more: 1 + 2 = 3.
    size_t searched;
  };
  const Case cases[] = {
      {{"resources/llama-runtime/llama-server", "llama-runtime/llama-server"},
       "resources/llama-runtime/llama-server",
       1},
      {{"resources/llama-runtime/linux-x86_64/llama-server", "llama-runtime/llama-server"},
       "resources/llama-runtime/linux-x86_64/llama-server",
       2},
      {{"llama-runtime/llama-server"}, "llama-runtime/llama-server", 2},
      {{"llama-runtime/linux-x86_64/llama-server"}, "llama-runtime/linux-x86_64/llama-server", 3},
      {{}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    TempDir tmp;
    for (const auto& s : c.servers) write_file(tmp.path / s, "server");
    const auto lookup = locate_bundled_executable(tmp.path);
    EXPECT_EQ(lookup.target, "linux-x86_64");
    EXPECT_EQ(lookup.searched.size(), c.searched);
    if (c.found.empty()) {
      EXPECT_FALSE(lookup.found);
      EXPECT_EQ(lookup.describe(), fmt::format("not found for target linux-x86_64; searched: {}, {}",
                                               (tmp.path / "resources/llama-runtime/llama-server").string(),
                                               (tmp.path / "llama-runtime/llama-server").string()));
    } else {
      ASSERT_TRUE(lookup.found);
      EXPECT_EQ(*lookup.found, tmp.path / c.found);
      // The search stops at the first hit, so nothing may be recorded after it.
      EXPECT_EQ(lookup.searched.back(), tmp.path / c.found);
      EXPECT_EQ(lookup.describe(), "found at " + (tmp.path / c.found).string());
    }
  }
  EXPECT_EQ(RuntimeLookup{}.describe(),
            "no llama-server build is pinned for this target (linux-x86_64), so local cleanup cannot run here");
}

TEST(RuntimeLookupTest, TheApplicationFindsItsPlacedServer) {
  // Tests run from the build tree; the application's own folder is build/app.
  const auto lookup = locate_bundled_executable(kRuntime.parent_path().parent_path());
  ASSERT_TRUE(lookup.found) << lookup.describe();
  EXPECT_EQ(*lookup.found, kRuntime / "llama-server");
}

}  // namespace
}  // namespace dravo::runtime_asset
