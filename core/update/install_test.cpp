/*
 * Exercises unpacking, the trial run of the staged program, the swap and the sweep on real folders
 * in the build tree. Archives are built in memory with libarchive, so a test can include entries
 * that an ordinary tar command would not readily write. The fixture lays a small marked
 * installation; staging folders are unpacked next to it, as the swap's renames need one file
 * system. Snapshots of the tree before and after show that a refused archive or a failed swap
 * changed nothing.
 */
#include "core/update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "core/update/unpack.h"
#include "core/update/update_test_support.h"

namespace dravo::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  mode_t mode = 0644;
  std::string content{};
  std::string link{};  // symlink target, or hard-link source when `hard`
  bool hard = false;
};

// A gzip-compressed tar of the entries, as written.
std::string tar_of(const std::vector<Entry>& entries) {
  // libarchive writes into this fixed buffer of 8 MiB and does not grow it; `used` receives the
  // number of bytes written, and the string is cut to that at the end.
  std::string out(8 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // `link` serves both kinds: with `hard` it names an earlier entry, otherwise a non-empty value
    // makes a symlink.
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    // Links, folders and pipes carry no data in a tar, so their size has to be 0 whatever
    // `content` holds.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip filter, so `used` is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Every path under `root` with its contents (folders as "/"), to compare trees.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "/" : read_file(e.path());
  }
  return out;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. lstat reports on a
// link itself rather than on its target.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(installed_);
    write_file(installed_ / "dravo-app", "old program");
    write_file(installed_ / std::string(kInstallMarker), "");
  }
  void TearDown() override { fs::remove_all(root_); }
  // A new ULID for each test keeps runs apart that share the build folder. `root_` has to be
  // declared before `installed_`, which is built from it.
  fs::path root_ = fs::path(DRAVO_BINARY_DIR) / ("update-install-" + new_ulid_string());
  fs::path installed_ = root_ / "lib" / "dravo";
};

TEST_F(Staging, AGoodArchiveUnpacksWithMaskedModes) {
  // The modes come out as one of two: 0775 and 0700 become 0755, 0600 becomes 0644. The
  // llama-server entry has no entries for its parent folders, so unpacking has to create them.
  const std::string archive = tar_of({{"./", AE_IFDIR, 0755},
                                      {"./dravo-app", AE_IFREG, 0775, "new program"},
                                      {"./dravo-application.so", AE_IFREG, 0600, "module"},
                                      {"./llama-runtime/linux-x86_64/llama-server", AE_IFREG, 0700, "server"},
                                      {"./share", AE_IFDIR, 0777}});
  auto staged = unpack_beside(bytes(archive), installed_.parent_path());
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_TRUE(staged->filename().string().starts_with(kStagingPrefix));
  EXPECT_EQ(read_file(*staged / "dravo-app"), "new program");
  EXPECT_EQ(mode_of(*staged / "dravo-app"), 0755u);
  EXPECT_EQ(mode_of(*staged / "dravo-application.so"), 0644u);
  EXPECT_EQ(mode_of(*staged / "llama-runtime/linux-x86_64/llama-server"), 0755u);
  EXPECT_TRUE(fs::is_directory(*staged / "share"));
  EXPECT_EQ(mode_of(*staged), 0755u);
}

TEST_F(Staging, UnsafeEntriesAreRefusedAndLeaveNothingBehind) {
  // This valid entry comes first in each case, so the refusal is met only after an acceptable
  // file, and the tree comparison shows that it does not stay behind either.
  const Entry program{"dravo-app", AE_IFREG, 0755, "p"};
  struct Case {
    std::vector<Entry> entries;
    std::string error;
  };
  // "a/../../x" goes down one level and up two, so it ends outside although it starts inside.
  // "./dravo-app" names the same file as "dravo-app", which makes it a duplicate. 04755 carries
  // the setuid bit and 02755 the setgid bit.
  const Case cases[] = {
      {{program, {"../x", AE_IFREG, 0644, "x"}}, "the update archive has an entry outside its folder: ../x"},
      {{program, {"a/../../x", AE_IFREG, 0644, "x"}}, "the update archive has an entry outside its folder: a/../../x"},
      {{program, {"/tmp/x", AE_IFREG, 0644, "x"}}, "the update archive has an entry outside its folder: /tmp/x"},
      {{program, {"lib", AE_IFLNK, 0777, "", "/etc"}},
       "the update archive has an entry that is no file or folder: lib"},
      {{program, {"copy", AE_IFREG, 0755, "", "dravo-app", true}}, "the update archive has a link: copy"},
      {{program, {"pipe", AE_IFIFO, 0644}}, "the update archive has an entry that is no file or folder: pipe"},
      {{program, {"tool", AE_IFREG, 04755, "x"}}, "the update archive has a setuid or setgid entry: tool"},
      {{program, {"tool", AE_IFREG, 02755, "x"}}, "the update archive has a setuid or setgid entry: tool"},
      {{program, {"./dravo-app", AE_IFREG, 0755, "again"}}, "the update archive names an entry twice: ./dravo-app"},
  };
  const auto before = tree(root_);
  for (const auto& c : cases) {
    auto staged = unpack_beside(bytes(tar_of(c.entries)), installed_.parent_path());
    ASSERT_FALSE(staged) << c.error;
    EXPECT_EQ(staged.error(), c.error);
    EXPECT_EQ(tree(root_), before) << c.error;
  }
  EXPECT_FALSE(unpack_beside(bytes(std::string("not an archive")), installed_.parent_path()));
  // The 2000 bytes of content compress to far less, so the limit of 1000 has to apply to the
  // unpacked size.
  auto big = unpack_beside(bytes(tar_of({{"a", AE_IFREG, 0644, std::string(2000, 'a')}})), installed_.parent_path(),
                           UnpackLimits{1000, 10});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the update archive unpacks too large");
  EXPECT_EQ(tree(root_), before);
}

TEST_F(Staging, TheStagedProgramMustNameTheOfferedVersion) {
  const fs::path staged = root_ / "staged";
  fs::create_directories(staged);
  EXPECT_FALSE(check_staged_program(staged, "2.11.0"));  // no program
  // The script prints its version only for --version; with another argument the test fails and the
  // exit status is not 0.
  write_file(staged / "dravo-app", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'dravo-app 2.11.0'\n");
  // The program is started directly, so it needs the execute bit.
  fs::permissions(staged / "dravo-app", fs::perms(0755));
  EXPECT_TRUE(check_staged_program(staged, "2.11.0"));
  auto other = check_staged_program(staged, "2.12.0");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the update's program is not version 2.12.0");
}

// Fails the chosen calls, and does the rest for real.
class FlakyFileSystem final : public FileSystem {
 public:
  int exchange_error = 0;
  // The count starts at 0, so -1 never matches and no rename fails.
  int fail_rename = -1;  // the index of the rename to fail
  int exchange(const fs::path& a, const fs::path& b) override {
    // An injected error returns before the disk is touched, as a file system without the exchange
    // would leave it.
    return exchange_error ? exchange_error : real_file_system().exchange(a, b);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    // Failed calls count as well. In the fallback of swap_in, call 0 moves the installation aside,
    // call 1 moves the staged tree in, and call 2 restores the old tree or moves it to the staging
    // name.
    if (renames++ == fail_rename) return EXDEV;
    return real_file_system().rename(from, to);
  }
  int renames = 0;
};

TEST_F(Staging, TheSwapPutsTheNewTreeInPlaceOrTheOldOneBack) {
  auto staged_new = [&] {
    auto staged =
        unpack_beside(bytes(tar_of({{"dravo-app", AE_IFREG, 0755, "new program"}})), installed_.parent_path());
    EXPECT_TRUE(staged);
    return *staged;
  };
  // The exchange, and the two renames where the file system cannot exchange.
  for (int exchange_error : {0, EINVAL}) {
    // The pass before left the new program installed, so the old content is written again.
    write_file(installed_ / "dravo-app", "old program");
    FlakyFileSystem fsys;
    fsys.exchange_error = exchange_error;
    const fs::path staged = staged_new();
    ASSERT_TRUE(swap_in(staged, installed_, fsys)) << exchange_error;
    EXPECT_EQ(read_file(installed_ / "dravo-app"), "new program");
    EXPECT_EQ(read_file(staged / "dravo-app"), "old program");  // the old tree, swept later
    // Exactly one folder goes in both passes: after the renames the old tree has moved from its
    // ".old" name to the staging name, so no second folder remains.
    EXPECT_EQ(sweep_leftovers(installed_), 1u);
    EXPECT_FALSE(fs::exists(staged));
  }
  // The second rename fails: the old installation is back where it was.
  write_file(installed_ / "dravo-app", "old program");
  const auto before = tree(installed_);
  FlakyFileSystem fsys;
  fsys.exchange_error = EINVAL;
  // Fails the move of the staged tree into place; the next rename, which restores the old one,
  // works. The new tree therefore stays under its staging name.
  fsys.fail_rename = 1;
  const fs::path staged = staged_new();
  auto swapped = swap_in(staged, installed_, fsys);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(tree(installed_), before);
  EXPECT_EQ(read_file(staged / "dravo-app"), "new program");
}

TEST_F(Staging, OnlyAMarkedInstallationOfOurOwnUpdatesItself) {
  EXPECT_EQ(installation_of(installed_), Installation::PerUser);
  fs::remove(installed_ / std::string(kInstallMarker));
  EXPECT_EQ(installation_of(installed_), Installation::NotInstalled);
  EXPECT_EQ(refusal_of(Installation::NotInstalled),
            "This copy of Dravo was not installed, so it cannot update itself.");
  // As root, the ownership and write checks would pass for /usr/bin too, and the missing marker
  // would give NotInstalled instead of System.
  if (::geteuid() == 0) return;  // root owns and can write everything
  EXPECT_EQ(installation_of("/usr/bin"), Installation::System);
}

}  // namespace
}  // namespace dravo::update
