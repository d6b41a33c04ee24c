// The recorded update-ready notice: a later start withdraws it once and forgets it.
#include "app/state/update_notice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/base/log_capture.h"

namespace dravo::app::updater {
namespace {

namespace fs = std::filesystem;

struct RuntimeDir {
  // The process id keeps test processes that run side by side apart. Two of these in one process
  // would share the folder, so each test holds just one.
  fs::path path = fs::temp_directory_path() / ("dravo-update-notice-" + std::to_string(::getpid()));
  RuntimeDir() {
    // A killed run never reaches the destructor, and a later process can get the same id.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~RuntimeDir() { fs::remove_all(path); }
};

TEST(UpdateNotice, ARecordedNoticeIsWithdrawnOnceAndForgotten) {
  RuntimeDir dir;
  std::vector<uint32_t> withdrawn;
  auto withdraw = [&](uint32_t id) -> Status<std::string> {
    withdrawn.push_back(id);
    return {};
  };
  withdraw_stale_update_notice(dir.path, withdraw);  // nothing recorded
  EXPECT_TRUE(withdrawn.empty());

  ASSERT_TRUE(record_update_notice(dir.path, 42));
  struct stat st {};
  ASSERT_EQ(::stat(update_notice_record(dir.path).c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(update_notice_record(dir.path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  withdraw_stale_update_notice(dir.path, withdraw);
  withdraw_stale_update_notice(dir.path, withdraw);
  // One element, 42, after two calls: the first call removed the record, so the second returned
  // before reaching the callback.
  EXPECT_EQ(withdrawn, std::vector<uint32_t>{42});
  EXPECT_FALSE(fs::exists(update_notice_record(dir.path)));
}

TEST(UpdateNotice, AFailedOrUnreadableRecordIsLoggedAndDropped) {
  RuntimeDir dir;
  log::ScopedCapture cap(log::Level::Warn);
  ASSERT_TRUE(record_update_notice(dir.path, 7));
  withdraw_stale_update_notice(dir.path, [](uint32_t) -> Status<std::string> { return Err(std::string("no bus")); });
  EXPECT_TRUE(cap->contains_message("the stale update notice could not be withdrawn"));
  EXPECT_FALSE(fs::exists(update_notice_record(dir.path)));

  // The folder is still there because only the record was removed. The temporary stream closes at
  // the end of this statement, so the text is on file before it is read. A lenient parse would
  // take "7x" as 7 and set `called`.
  std::ofstream(update_notice_record(dir.path)) << "7x";
  bool called = false;
  withdraw_stale_update_notice(dir.path, [&](uint32_t) -> Status<std::string> {
    called = true;
    return {};
  });
  EXPECT_FALSE(called);
  EXPECT_TRUE(cap->contains_message("the recorded update notice id is unreadable; it is dropped"));
  EXPECT_FALSE(fs::exists(update_notice_record(dir.path)));
}

}  // namespace
}  // namespace dravo::app::updater
