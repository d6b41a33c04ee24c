#include "app/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace dravo::app {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A data folder left by an older build or a loose umask: the user's folders and files
// lose group and other access, nothing is loosened, and nothing a link points at
// outside the folder is touched.
TEST(KeepPrivate, TightensFoldersAndFilesAndNeverLoosens) {
  const fs::path root = fs::temp_directory_path() / ("dravo-private-" + std::to_string(::getpid()));
  const fs::path outside = fs::temp_directory_path() / ("dravo-outside-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::remove_all(outside);
  struct Entry {
    const char* path;
    bool folder;
    mode_t before;
    mode_t after;
  };
  const Entry entries[] = {
      {"", true, 0755, 0700},
      {"history.redb", false, 0644, 0600},
      {"history.redb-lock", false, 0664, 0600},
      {"config.json", false, 0600, 0600},
      {"read-only", false, 0400, 0400},
      {"helper", false, 0755, 0700},
      {"local-llm", true, 0775, 0700},
      {"local-llm/state.json", false, 0666, 0600},
      {"tight", true, 0700, 0700},
  };
  for (const Entry& e : entries) {
    const fs::path p = root / e.path;
    if (e.folder) {
      fs::create_directories(p);
    } else {
      std::ofstream(p) << "x";
    }
    ASSERT_EQ(::chmod(p.c_str(), e.before), 0);
  }
  std::ofstream(outside) << "not ours";
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  fs::create_symlink(outside, root / "link");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);

  EXPECT_EQ(keep_private(root), 6u);
  for (const Entry& e : entries) EXPECT_EQ(mode_of(root / e.path), e.after) << e.path;
  EXPECT_EQ(mode_of(outside), 0644u);
  EXPECT_EQ(mode_of(root / "fifo"), 0644u);
  EXPECT_EQ(keep_private(root), 0u);  // a second start finds nothing to do
  EXPECT_EQ(keep_private(root / "missing"), 0u);

  fs::remove_all(root);
  fs::remove(outside);
}

}  // namespace
}  // namespace dravo::app
