#include "core/base/atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace dravo {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("dravo-atomic-{}-{}", ::getpid(), testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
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

TEST_F(AtomicFileTest, ReplacesTheFileWithExactlyTheGivenModeAndLeavesNothingBehind) {
  const fs::path file = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, "first"));
  EXPECT_EQ(read(file), "first");
  EXPECT_EQ(mode_of(file), 0600u);

  const mode_t old_umask = ::umask(0077);
  ASSERT_TRUE(write_file_atomic(file, std::string("sec\0nd", 6), 0644));
  ::umask(old_umask);
  EXPECT_EQ(read(file), std::string("sec\0nd", 6));
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_TRUE(others("settings.json").empty());

  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(read(file), "");
}

TEST_F(AtomicFileTest, AFailedRenameKeepsTheOldContentAndRemovesTheTemporary) {
  // A non-empty folder in the target's place cannot be renamed over.
  const fs::path target = dir_ / "busy";
  fs::create_directories(target / "inside");
  auto r = write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().action, "rename");
  EXPECT_EQ(r.error().path, target.string());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(others("busy").empty());
}

TEST_F(AtomicFileTest, AMissingFolderIsReportedWithTheOsError) {
  auto r = write_file_atomic(dir_ / "absent" / "f.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().action, "create");
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_EQ(r.error().os_message(), "No such file or directory (os error 2)");
  EXPECT_EQ(r.error().to_string().rfind("could not create " + (dir_ / "absent").string() + "/.f.json.tmp-", 0), 0u);
}

TEST_F(AtomicFileTest, PrivateDirMakesMissingFoldersOnlyAndThemAt0700) {
  const fs::path existing = dir_ / "existing";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(create_private_dir(existing / "a" / "b/"));
  ::umask(old_umask);
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_EQ(mode_of(existing / "a"), 0700u);
  EXPECT_EQ(mode_of(existing / "a" / "b"), 0700u);
  EXPECT_TRUE(create_private_dir(existing / "a" / "b"));  // already there

  std::ofstream(dir_ / "plain") << "x";
  auto r = create_private_dir(dir_ / "plain" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "could not create folder " + (dir_ / "plain").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace dravo
