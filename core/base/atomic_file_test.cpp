/*
 * Exercises the writers and the folder maker on real files, inside a scratch folder that is
 * emptied before each test and removed after it. The synced and runtime writers go through the
 * same checks from one table, so they must agree on content, mode, errors and cleanup. Some tests
 * change the umask, which belongs to the whole process, and put it back straight after the call
 * under test.
 */
#include "core/base/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace dravo {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("dravo-atomic-{}-{}", ::getpid(), testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id and test name may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened also reads as an empty string, so an empty result alone does not
  // prove that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
    return st.st_mode & 07777;
  }
  // Names in the folder other than `keep`: leftovers such as temporaries.
  std::vector<std::string> others(const std::string& keep) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// The synced writer and the runtime folder's writer without syncs replace a file alike.
using Writer = Status<FileError> (*)(const fs::path&, std::string_view, mode_t);
// Default arguments do not carry over to function pointers, so calls through this table must pass
// a mode. The default of 0600 is checked by a direct call instead.
constexpr std::pair<const char*, Writer> kWriters[] = {{"synced", write_file_atomic},
                                                       {"runtime", write_runtime_file_atomic}};

TEST_F(AtomicFileTest, ReplacesTheFileWithExactlyTheGivenModeAndLeavesNothingBehind) {
  for (const auto& [name, write] : kWriters) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / (std::string(name) + ".json");
    ASSERT_TRUE(write(file, "first", 0600));
    EXPECT_EQ(read(file), "first");
    EXPECT_EQ(mode_of(file), 0600u);

    // This umask would turn 0644 into 0600 at creation, so the 0644 seen below proves that the
    // mode was set explicitly.
    const mode_t old_umask = ::umask(0077);
    // The explicit length of 6 keeps the zero byte and what follows it; without it the string
    // would end after "sec".
    ASSERT_TRUE(write(file, std::string("sec\0nd", 6), 0644));
    ::umask(old_umask);
    EXPECT_EQ(read(file), std::string("sec\0nd", 6));
    EXPECT_EQ(mode_of(file), 0644u);

    ASSERT_TRUE(write(file, "", 0600));
    EXPECT_EQ(read(file), "");
    fs::remove(file);
    // No entry has an empty name, so this lists everything and expects an empty folder.
    EXPECT_TRUE(others("").empty());
  }
  ASSERT_TRUE(write_file_atomic(dir_ / "default.json", "x"));
  EXPECT_EQ(mode_of(dir_ / "default.json"), 0600u);
}

TEST_F(AtomicFileTest, AFailedRenameKeepsTheOldContentAndRemovesTheTemporary) {
  // A non-empty folder in the target's place cannot be renamed over.
  const fs::path target = dir_ / "busy";
  fs::create_directories(target / "inside");
  for (const auto& [name, write] : kWriters) {
    SCOPED_TRACE(name);
    auto r = write(target, "new", 0600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().action, "rename");
    EXPECT_EQ(r.error().path, target.string());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_TRUE(others("busy").empty());
  }
}

TEST_F(AtomicFileTest, AMissingFolderIsReportedWithTheOsError) {
  for (const auto& [name, write] : kWriters) {
    SCOPED_TRACE(name);
    auto r = write(dir_ / "absent" / "f.json", "x", 0600);
    ASSERT_FALSE(r);
    // The temporary is the first thing created, so the missing folder shows up there and the error
    // names the temporary. Its process id and counter vary, hence the comparison of the prefix
    // only.
    EXPECT_EQ(r.error().action, "create");
    EXPECT_EQ(r.error().code, ENOENT);
    EXPECT_EQ(r.error().os_message(), "No such file or directory (os error 2)");
    EXPECT_EQ(r.error().to_string().rfind("could not create " + (dir_ / "absent").string() + "/.f.json.tmp-", 0), 0u);
  }
}

TEST_F(AtomicFileTest, PrivateDirMakesMissingFoldersOnlyAndThemAt0700) {
  const fs::path existing = dir_ / "existing";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  // With no umask, a folder made with default permissions would be open to all, so 0700 can come
  // only from the code under test. The trailing slash in "b/" covers the empty last path part.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(create_private_dir(existing / "a" / "b/"));
  ::umask(old_umask);
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_EQ(mode_of(existing / "a"), 0700u);
  EXPECT_EQ(mode_of(existing / "a" / "b"), 0700u);
  EXPECT_TRUE(create_private_dir(existing / "a" / "b"));  // already there

  std::ofstream(dir_ / "plain") << "x";
  // The walk stops at the plain file, so the error names that file and not the folder asked for
  // below it.
  auto r = create_private_dir(dir_ / "plain" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "could not create folder " + (dir_ / "plain").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace dravo
