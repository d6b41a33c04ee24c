// The activity marker: its file form, what reads back as a previous marker, the writer's
// retries, one write per burst of changes, and the real marker thread following the
// counters.
#include "core/crash_report/activity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/base/log_capture.h"
#include "core/crash_report/test_support.h"
#include "core/crash_report/wake_signal.h"

namespace dravo::crash_report::activity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

TEST(ActivityMarker, FileFormAndReadingRules) {
  EXPECT_EQ(marker_json(RunMarker{42, "2.10.4+abc1234", Capability::Both}),
            R"({"pid":42,"build":"2.10.4+abc1234","capability":"both"})");
  struct Row {
    const char* text;
    std::optional<RunMarker> marker;
  };
  // The accepted rows show that key order, an extra key and trailing white space do not matter. In
  // the refused rows a single bad or absent key, or text after the object, rejects the whole
  // marker instead of leaving a default in place.
  const std::vector<Row> rows = {
      {R"({"pid":7,"build":"b","capability":"meeting"})", RunMarker{7, "b", Capability::Meeting}},
      {R"({"pid":7,"build":"b","capability":"unknown"})", RunMarker{7, "b", Capability::Unknown}},
      {R"({"capability":"idle","extra":1,"build":"b","pid":7} )", RunMarker{7, "b", Capability::Idle}},
      {R"({"pid":7,"build":"b","capability":"sleeping"})", std::nullopt},
      {R"({"pid":7,"build":"b"})", std::nullopt},
      {R"({"pid":"7","build":"b","capability":"idle"})", std::nullopt},
      {R"({"pid":-7,"build":"b","capability":"idle"})", std::nullopt},
      {R"({"pid":7,"build":"b","capability":"idle"}x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_marker(r.text), r.marker) << r.text;
}

TEST(ActivityMarker, WriterSkipsRepeatsAndRecreatesADeletedFolder) {
  TempDir dir;
  const fs::path crashes = dir / "crashes";
  MarkerWriter w(crashes, "2.10.4+abc1234", 99);
  EXPECT_TRUE(w.update(Capability::Idle));
  EXPECT_EQ(read_file(crashes / "activity.json"), R"({"pid":99,"build":"2.10.4+abc1234","capability":"idle"})");
  EXPECT_FALSE(w.update(Capability::Idle));
  fs::remove_all(crashes);
  // The capability has to differ from the last one written: a repeated Idle would return before
  // the folder is created again.
  EXPECT_TRUE(w.update(Capability::Meeting));
  EXPECT_EQ(parse_marker(read_file(crashes / "activity.json"))->capability, Capability::Meeting);
  struct stat st {};
  ASSERT_EQ(::stat(crashes.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ActivityMarker, AFailingWriteWarnsOnceAndEveryLaterChangeRetries) {
  log::ScopedCapture cap(log::Level::Warn);
  TempDir dir;
  const fs::path crashes = dir / "crashes";
  // A plain file at the folder's path makes creating the folder fail, so each update fails until
  // the file is removed.
  testing::write_file(crashes, "a file in the folder's place");
  MarkerWriter w(crashes, "b", 1);
  EXPECT_FALSE(w.update(Capability::Idle));
  EXPECT_FALSE(w.update(Capability::Idle));  // not written, so tried again
  EXPECT_FALSE(w.update(Capability::Meeting));
  EXPECT_EQ(cap->events_with("could not write the activity marker").size(), 1u);
  fs::remove(crashes);
  // Meeting was already asked for above, but that write failed and was not remembered, so the same
  // value is written now instead of being skipped as a repeat.
  EXPECT_TRUE(w.update(Capability::Meeting));
  EXPECT_EQ(cap->events_with("could not write the activity marker").size(), 1u);
}

TEST(ActivityMarker, ABurstOfWakeUpsCostsOneWrite) {
  TempDir dir;
  MarkerWriter w(dir.path(), "b", 1);
  WakeSignal wake;
  // run_marker_loop takes a plain function pointer, so the lambda cannot capture; a static counter
  // can be reached without a capture. It is set to 0 below because it outlives one run of the
  // test.
  static std::atomic<int> reads{0};
  reads = 0;
  for (int i = 0; i < 50; ++i) wake.notify();
  // Closing before the loop starts lets it run and end on this thread. The pending wake-up is
  // still delivered, so 50 notifications give one read, and the next wait ends the loop.
  wake.close();
  run_marker_loop(wake, w, [] {
    ++reads;
    return Capability::Idle;
  });
  // Counting reads, not file writes, is what proves the merging: the writer would skip repeated
  // Idle values and hide extra rounds.
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(parse_marker(read_file(dir / "activity.json"))->capability, Capability::Idle);
}

// Waits (bounded) for the marker file to name `c`.
bool marker_reaches(const fs::path& file, Capability c) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto m = parse_marker(read_file(file));
    // A file that does not parse counts as not there yet and is polled again, up to the deadline.
    if (m && m->capability == c) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The process-wide marker starts once per process, so one test covers its whole life.
TEST(ActivityMarker, TheMarkerThreadFollowsADictationInsideAMeeting) {
  TempDir dir;
  const fs::path file = dir / "activity.json";
  // Stands for the marker a previous run left behind. Its capability differs from Idle, so seeing
  // Idle later proves that the thread has written.
  testing::write_file(file, R"({"pid":12,"build":"2.9.0+fedcba9","capability":"dictation"})");
  auto previous = start_marker(dir.path(), "2.10.4+abc1234");
  EXPECT_EQ(previous, (RunMarker{12, "2.9.0+fedcba9", Capability::Dictation}));
  ASSERT_TRUE(marker_reaches(file, Capability::Idle));
  EXPECT_EQ(parse_marker(read_file(file)), (RunMarker{uint32_t(::getpid()), "2.10.4+abc1234", Capability::Idle}));
  {
    ActivityGuard meeting(Activity::Meeting);
    // Each state is awaited before the next change. Otherwise the wake-ups could merge, and the
    // thread might go straight from Idle to Both without ever writing Meeting.
    ASSERT_TRUE(marker_reaches(file, Capability::Meeting));
    {
      ActivityGuard dictation(Activity::Dictation);
      ASSERT_TRUE(marker_reaches(file, Capability::Both));
    }
    // The inner guard has lowered only its own count, so the counts go from 1 and 1 to 0 and 1,
    // which reads as Meeting.
    ASSERT_TRUE(marker_reaches(file, Capability::Meeting));
    // A second start reads the file as it is now and starts no second writer.
    auto again = start_marker(dir.path(), "other");
    // The marker still carries the first call's build, not "other", because the second call only
    // reads.
    EXPECT_EQ(again, (RunMarker{uint32_t(::getpid()), "2.10.4+abc1234", Capability::Meeting}));
  }
  // The meeting guard was destroyed at the end of the block, which brings both counts back to 0.
  ASSERT_TRUE(marker_reaches(file, Capability::Idle));
  EXPECT_EQ(parse_marker(read_file(file))->build, "2.10.4+abc1234");
}

}  // namespace
}  // namespace dravo::crash_report::activity
