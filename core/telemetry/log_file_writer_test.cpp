/*
 * Runs the daily log writer against a real temporary folder and a clock that the tests set by
 * hand, so that midnight can be crossed without waiting. The fixture creates and removes the
 * folder for each test and hands the writer a function that reads its now_ field. A test places
 * files, opens a writer, moves the time and then compares names, contents and permission bits on
 * disk. Written lines are buffered, so contents are read only after a flush or after the writer is
 * destroyed.
 */
#include "core/telemetry/log_file_writer.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/telemetry/log_test_support.h"

namespace dravo::logging {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using std::chrono::system_clock;
using namespace std::chrono_literals;

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

class DailyFileWriterTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::fresh_test_dir("dravo-log-"); }
  void TearDown() override { fs::remove_all(dir_); }

  // The returned function reads now_ through the fixture on each call, so set_now also takes
  // effect on a writer that is already open. That writer must not outlive the fixture.
  Clock clock() {
    return [this] { return system_clock::time_point(system_clock::duration(now_.load())); };
  }
  void set_now(system_clock::time_point t) { now_ = t.time_since_epoch().count(); }

  // A failed open is recorded as a test failure and returns null, so a caller that goes on to use
  // the writer depends on success here.
  std::unique_ptr<DailyFileWriter> open_writer() {
    auto w = DailyFileWriter::open(dir_, clock());
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
    return w ? std::move(*w) : nullptr;
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  std::atomic<system_clock::rep> now_{0};
};

TEST(LogFileName, UtcDateOfTheTime) {
  EXPECT_EQ(log_file_name(utc(2025, 6, 1)), "dravo.log.2025-06-01");
  // The last microsecond of the day still belongs to 1 June: the time is rounded down to the day,
  // never to the nearest one.
  EXPECT_EQ(log_file_name(utc(2025, 6, 1, 23, 59, 59) + 999999us), "dravo.log.2025-06-01");
  EXPECT_EQ(log_file_name(utc(2024, 2, 29, 12)), "dravo.log.2024-02-29");
}

// Files present before start (created oldest first) and what start leaves.
struct RetentionCase {
  const char* name;
  std::vector<std::string> before;
  std::set<std::string> after;
};

TEST_F(DailyFileWriterTest, RetentionAtStartKeepsTheNewestAndToday) {
  // One old file remains beside today's. On a restart the same day, today's file already counts as
  // the one that remains, so yesterday's goes too. Files written within one timestamp tick are
  // ordered by name, which here matches their dates.
  const std::vector<RetentionCase> cases = {
      {"empty folder", {}, {"dravo.log.2025-06-10"}},
      {"yesterday only", {"dravo.log.2025-06-09"}, {"dravo.log.2025-06-09", "dravo.log.2025-06-10"}},
      {"day before yesterday and yesterday",
       {"dravo.log.2025-06-08", "dravo.log.2025-06-09"},
       {"dravo.log.2025-06-09", "dravo.log.2025-06-10"}},
      {"restart on the same day", {"dravo.log.2025-06-09", "dravo.log.2025-06-10"}, {"dravo.log.2025-06-10"}},
      {"three old files",
       {"dravo.log.2025-06-01", "dravo.log.2025-06-05", "dravo.log.2025-06-09"},
       {"dravo.log.2025-06-09", "dravo.log.2025-06-10"}},
  };
  set_now(utc(2025, 6, 10, 9));
  for (const RetentionCase& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& n : c.before) write_file(dir_ / n, "old\n");
    // The writer is dropped at once; opening it is enough to prune and to create today's file.
    open_writer();
    EXPECT_EQ(names(), c.after) << c.name;
  }
}

TEST_F(DailyFileWriterTest, RestartTheSameDayAppendsToTodaysFile) {
  set_now(utc(2025, 6, 10, 9));
  write_file(dir_ / "dravo.log.2025-06-10", "earlier\n");
  auto w = open_writer();
  w->write("later\n");
  // Destroying the writer flushes its buffer, without which "later" would not yet be in the file.
  w.reset();
  EXPECT_EQ(read_file(dir_ / "dravo.log.2025-06-10"), "earlier\nlater\n");
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The log holds dictated text and paths: only its owner may read it, whatever the umask
// or an older build left behind, and a tighter file stays as it is.
TEST_F(DailyFileWriterTest, LogFilesAreReadableByTheirOwnerOnly) {
  // With no umask the 0600 of a created file can come only from the writer itself, and write_file
  // leaves wider bits for it to remove.
  const mode_t umask_before = ::umask(0);
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // none: the writer creates the file
    mode_t expected;
  };
  const Case cases[] = {{"created", std::nullopt, 0600},
                        {"left 0644", 0644, 0600},
                        {"left 0664", 0664, 0600},
                        {"already 0600", 0600, 0600},
                        {"tighter 0200", 0200, 0200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    set_now(utc(2025, 6, 10, 9));
    const fs::path today = dir_ / "dravo.log.2025-06-10";
    if (c.existing) {
      write_file(today, "earlier\n");
      ::chmod(today.c_str(), *c.existing);
    }
    auto w = open_writer();
    ASSERT_TRUE(w);
    EXPECT_EQ(mode_of(today), c.expected);
    set_now(utc(2025, 6, 11, 0, 0, 1));  // the next day's file, made at rotation
    w->write("next day\n");
    EXPECT_EQ(mode_of(dir_ / "dravo.log.2025-06-11"), 0600u);
  }
  ::umask(umask_before);
}

// The folder and the link carry the log prefix but are not regular files, and the search does not
// descend into "crashes". That leaves two candidates, of which the older is deleted to make room
// for today's file.
TEST_F(DailyFileWriterTest, OtherFilesFoldersAndLinksAreNeverTouched) {
  write_file(dir_ / "notes.txt", "keep");
  fs::create_directories(dir_ / "crashes");
  write_file(dir_ / "crashes" / "dravo.log.2025-01-01", "keep");
  fs::create_directories(dir_ / "dravo.log.folder");
  write_file(dir_ / "outside", "keep");
  fs::create_symlink(dir_ / "outside", dir_ / "dravo.log.link");
  write_file(dir_ / "dravo.log.2025-06-08", "old");
  write_file(dir_ / "dravo.log.2025-06-09", "old");
  set_now(utc(2025, 6, 10));
  open_writer();
  EXPECT_EQ(names(), (std::set<std::string>{"notes.txt", "crashes", "dravo.log.folder", "outside", "dravo.log.link",
                                            "dravo.log.2025-06-09", "dravo.log.2025-06-10"}));
  EXPECT_TRUE(fs::exists(dir_ / "crashes" / "dravo.log.2025-01-01"));
  EXPECT_EQ(read_file(dir_ / "outside"), "keep");
}

TEST_F(DailyFileWriterTest, RetentionOrdersByCreationNotByName) {
  write_file(dir_ / "dravo.log.2025-06-09", "created first");
  // Past the filesystem's timestamp granularity, so the two creation times differ.
  std::this_thread::sleep_for(30ms);
  // By name this file would be the older one and would be deleted; by creation time it is the
  // newer one and stays.
  write_file(dir_ / "dravo.log.2025-06-08", "created second");
  set_now(utc(2025, 6, 10));
  open_writer();
  EXPECT_EQ(names(), (std::set<std::string>{"dravo.log.2025-06-08", "dravo.log.2025-06-10"}));
}

TEST_F(DailyFileWriterTest, CrossingUtcMidnightSwitchesFileAndPrunesAgain) {
  write_file(dir_ / "dravo.log.2025-06-09", "yesterday\n");
  // One microsecond before midnight, so the first line still belongs to 10 June. The later jump to
  // exactly 00:00 shows that the boundary itself already counts as the new day.
  set_now(utc(2025, 6, 10, 23, 59, 59) + 999999us);
  auto w = open_writer();
  w->write("before midnight\n");
  EXPECT_FALSE(fs::exists(dir_ / "dravo.log.2025-06-11"));
  set_now(utc(2025, 6, 11));
  w->write("after midnight\n");
  w->flush();
  // At the start one old file was within the limit. The switch finds two, deletes that of 9 June
  // and then creates that of 11 June.
  EXPECT_EQ(names(), (std::set<std::string>{"dravo.log.2025-06-10", "dravo.log.2025-06-11"}));
  // Nothing flushed this line explicitly; the switch did so before changing files.
  EXPECT_EQ(read_file(dir_ / "dravo.log.2025-06-10"), "before midnight\n");
  EXPECT_EQ(read_file(dir_ / "dravo.log.2025-06-11"), "after midnight\n");
}

TEST_F(DailyFileWriterTest, FailedSwitchKeepsThePreviousFileUntilTheNextMidnight) {
  set_now(utc(2025, 6, 10, 12));
  auto w = open_writer();
  // Opening a directory for writing fails, and creating the log folder, which already exists, does
  // not help the second attempt.
  fs::create_directories(dir_ / "dravo.log.2025-06-11");  // cannot be opened as a file
  set_now(utc(2025, 6, 11, 0, 0, 1));
  testing::internal::CaptureStderr();
  w->write("kept on the old file\n");
  set_now(utc(2025, 6, 11, 18));
  w->write("still there\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Couldn't create writer for logs: ", 0), 0u) << err;
  // The write at 18:00 must not try again: a single message shows that the next attempt was put
  // off to the following midnight.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  set_now(utc(2025, 6, 12, 0, 0, 1));
  w->write("next day\n");
  w->flush();
  // Both lines were still in the buffer when the switch on 12 June flushed them to the old file.
  EXPECT_EQ(read_file(dir_ / "dravo.log.2025-06-10"), "kept on the old file\nstill there\n");
  EXPECT_EQ(read_file(dir_ / "dravo.log.2025-06-12"), "next day\n");
}

TEST_F(DailyFileWriterTest, MissingFolderIsCreatedWithItsParents) {
  fs::path nested = dir_ / "a" / "b";
  testing::internal::CaptureStderr();
  auto w = DailyFileWriter::open(nested, clock());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w.has_value()) << w.error();
  // The test never sets the clock, so it stands at the Unix epoch and the file is named for 1
  // January 1970.
  EXPECT_TRUE(fs::is_regular_file(nested / log_file_name(system_clock::time_point())));
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Retention could not list the folder that did not exist yet, and said so.
  EXPECT_EQ(err.rfind("Error reading the log directory/files: ", 0), 0u) << err;
}

TEST_F(DailyFileWriterTest, FolderThatCannotBeCreatedIsAnError) {
  write_file(dir_ / "plain-file", "");
  // The path runs through a regular file, so no folder can be made below it, and the error names
  // that file rather than "logs".
  fs::path bad = dir_ / "plain-file" / "logs";
  testing::internal::CaptureStderr();
  auto w = DailyFileWriter::open(bad, clock());
  // Takes in the message from pruning, which cannot list the folder either; only the returned
  // error matters here.
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "could not create folder " + (dir_ / "plain-file").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace dravo::logging
