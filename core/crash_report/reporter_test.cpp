// The crash reporter's passes over real folders: the first-run rule, folding an abort
// with its panic (only within the same process's lifetime), the per-pass bound, the
// reported list and its bound, and the warnings.
#include "core/crash_report/reporter.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log_capture.h"
#include "core/crash_report/crash_file.h"
#include "core/crash_report/test_support.h"

namespace dravo::crash_report::reporter {
namespace {

namespace fs = std::filesystem;
using testing::CrashSink;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The pid in the marker that make() hands over, so reports with it count as the previous run's.
constexpr uint32_t kPreviousPid = 900;
constexpr uint32_t kCurrentPid = 1000;
constexpr uint64_t kT = 1'700'000'000'000;

class ReporterTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path crashes = dir / "crashes";
  fs::path native = crashes / "native";

  Reporter make(std::optional<fs::path> native_dir = std::nullopt) {
    // Without an argument the native folder is the one inside crashes. The marker's capability,
    // Dictation, differs from the Meeting that panic() uses by default, so a test can tell where a
    // crash got its capability.
    return Reporter(ReporterConfig{crashes, native_dir ? native_dir : std::optional<fs::path>(native),
                                   pipeline_runner::MachineInfo{"linux", "chip", 16, std::nullopt, "12"},
                                   activity::RunMarker{kPreviousPid, "2.10.3+1111111", Capability::Dictation},
                                   kCurrentPid});
  }
  // A panic report named crash-{name}.json.
  void panic(const std::string& name, std::optional<uint32_t> pid, uint64_t unix_ms = kT,
             Capability capability = Capability::Meeting) {
    CrashReport r;
    r.unix_ms = unix_ms;
    // Differs from both the marker's build and the native report's app version, so a folded crash
    // shows whose build it carries.
    r.build = "2.10.3+2222222";
    r.thread_name = "dravo-meeting-session";
    r.message = "the session lost its device";
    r.location = "core/meeting/session.cpp:40:7";
    r.backtrace = "0: x";
    r.pid = pid;
    r.capability = capability;
    r.message_static = true;
    write_file(crashes / ("crash-" + name + ".json"), format_crash_report(r));
  }
  // A native report named dravo-app-{name}.ips.
  void ips(const std::string& name, uint32_t pid, uint64_t time_ms, const std::string& signal = "SIGABRT") {
    const std::string type = signal == "SIGABRT" ? "EXC_CRASH" : "EXC_BAD_ACCESS";
    write_file(native / ("dravo-app-" + name + ".ips"),
               R"({"app_name":"dravo-app","bundleID":"dravo","bug_type":"309","app_version":"2.10.3","timestamp_ms":)" +
                   std::to_string(time_ms) + "}\n" + R"({"pid":)" + std::to_string(pid) +
                   R"(,"procName":"dravo-app","exception":{"type":")" + type + R"(","signal":")" + signal +
                   R"("},"faultingThread":0,"threads":[{"name":"main","frames":[{"imageIndex":0,"imageOffset":64}]}],)"
                   R"("usedImages":[{"name":"dravo-app"}]})");
  }
  // Writing a list, even an empty one, turns off the first-run rule for the next sweep.
  void list(const std::vector<std::string>& ids) { write_file(crashes / "reported.json", json::to_string(ids)); }
  std::optional<std::vector<std::string>> listed() { return parse_reported(read_file(crashes / "reported.json")); }
};

TEST_F(ReporterTest, AFirstRunSendsOnlyThePreviousAndTheCurrentRunsCrashes) {
  log::ScopedCapture cap(log::Level::Info);
  // The four panics cover a pid of the previous run, an unrelated one, the current one and none at
  // all.
  panic("1", kPreviousPid);
  panic("2", 555);
  panic("3", kCurrentPid);
  panic("4", std::nullopt);
  CrashSink sink;
  make().sweep(sink);
  auto sent = sink.crashes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].pid, kPreviousPid);
  EXPECT_EQ(sent[1].pid, kCurrentPid);
  // The two crashes not sent are listed as well, which keeps the next pass from sending them.
  EXPECT_EQ(listed(), (std::vector<std::string>{"panic:crash-1.json", "panic:crash-2.json", "panic:crash-3.json",
                                                "panic:crash-4.json"}));
  auto recorded = cap->events_with("crash reports recorded");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].field("count"), "2");
  EXPECT_EQ(recorded[0].target, "dravo_core::crash_report");

  sink.clear();
  // A new Reporter has no memory of the first, so only the saved file can hold the reports back.
  make().sweep(sink);  // every one is listed now
  EXPECT_TRUE(sink.crashes().empty());
  EXPECT_EQ(cap->events_with("crash reports recorded").size(), 1u);
}

TEST_F(ReporterTest, NothingFoundWritesAnEmptyList) {
  CrashSink sink;
  make().sweep(sink);
  // The file is written even with nothing found, so the next pass is no longer a first run.
  EXPECT_EQ(read_file(crashes / "reported.json"), "[]");
}

TEST_F(ReporterTest, AnAbortIsFoldedWithThePanicOfTheSameProcess) {
  // Both panics lie inside the fold window, 40 ms and 35 ms before the abort; the search takes the
  // first by name, crash-1.
  panic("1", kPreviousPid, kT, Capability::Meeting);
  panic("2", kPreviousPid, kT + 5);  // the second panic of that pid goes on its own
  ips("1", kPreviousPid, kT + 40);
  CrashSink sink;
  make().sweep(sink);
  auto sent = sink.crashes();
  ASSERT_EQ(sent.size(), 2u);
  // Unfolded panics go before native crashes, so crash-2 comes first.
  EXPECT_EQ(sent[0].kind, CrashKind::Panic);
  const RecordedCrash& folded = sent[1];
  EXPECT_EQ(folded.kind, CrashKind::Native);
  EXPECT_EQ(folded.exception, "EXC_CRASH/SIGABRT");
  EXPECT_EQ(folded.location, "core/meeting/session.cpp:40:7");
  EXPECT_EQ(folded.message, "the session lost its device");
  EXPECT_EQ(folded.build, "2.10.3+2222222");
  EXPECT_EQ(folded.capability, Capability::Meeting);
  // The report's imageOffset of 64 is 0x40.
  EXPECT_EQ(folded.frames, std::vector<std::string>{"dravo-app+0x40"});
  auto ids = listed();
  ASSERT_TRUE(ids);
  for (const char* id : {"panic:crash-1.json", "panic:crash-2.json", "ips:dravo-app-1.ips"})
    EXPECT_NE(std::find(ids->begin(), ids->end(), id), ids->end()) << id;
}

TEST_F(ReporterTest, AnUnknownPanicCapabilityLeavesTheMarkersOne) {
  // fold_into copies the panic's capability only when it is known; here the one already on the
  // native crash must survive.
  panic("1", kPreviousPid, kT, Capability::Unknown);
  ips("1", kPreviousPid, kT + 40);
  CrashSink sink;
  make().sweep(sink);
  ASSERT_EQ(sink.crashes().size(), 1u);
  EXPECT_EQ(sink.crashes()[0].capability, Capability::Dictation);  // from the previous run's marker
}

TEST_F(ReporterTest, APanicOfAReusedPidIsNotFolded) {
  // An empty list, so that pids 700 and 701, which belong to neither known run, are sent at all.
  list({});
  panic("1", 700, kT - 60'000);  // another run, 60 s before, with the same pid
  ips("1", 700, kT);
  ips("2", 701, kT, "SIGSEGV");  // not an abort: never folded
  // This pair shares a pid and is only 100 ms apart, so the signal alone keeps it unfolded.
  panic("2", 701, kT - 100);
  CrashSink sink;
  make().sweep(sink);
  auto sent = sink.crashes();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].kind, CrashKind::Panic);
  EXPECT_EQ(sent[1].kind, CrashKind::Panic);
  // The missing locations show that neither native crash took anything from a panic.
  EXPECT_FALSE(sent[2].location);
  EXPECT_FALSE(sent[3].location);
}

TEST_F(ReporterTest, TwelveNewCrashesGoTenThenTwo) {
  list({});
  for (int i = 10; i < 22; ++i) panic(std::to_string(i), 555);
  CrashSink sink;
  Reporter r = make();
  r.sweep(sink);
  EXPECT_EQ(sink.crashes().size(), 10u);
  // The two left over must stay out of the list, or the second sweep would skip them.
  EXPECT_EQ(listed()->size(), 10u);
  r.sweep(sink);
  EXPECT_EQ(sink.crashes().size(), 12u);
  EXPECT_EQ(sink.crashes()[10].pid, 555u);
  r.sweep(sink);
  EXPECT_EQ(sink.crashes().size(), 12u);
}

TEST_F(ReporterTest, AReportAlreadyListedIsNeverSentAndALateAbortJoinsItsSentPanic) {
  panic("1", kPreviousPid);
  CrashSink sink;
  make().sweep(sink);
  ASSERT_EQ(sink.crashes().size(), 1u);
  // On the second sweep the abort is folded with crash-1, whose id is already listed; the pair
  // counts as dealt with and just the new id is added.
  ips("1", kPreviousPid, kT + 10);  // the abort's report shows up later
  make().sweep(sink);
  EXPECT_EQ(sink.crashes().size(), 1u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"panic:crash-1.json", "ips:dravo-app-1.ips"}));
}

TEST_F(ReporterTest, ACorruptFileIsSkippedAtEveryPassAndNeverListed) {
  write_file(crashes / "crash-9.json", "{\"unix_ms\": 9,");
  write_file(native / "dravo-app-9.ips", "no header line");
  // Fails the name filter, so it is not even opened, unlike the two above, which are read and then
  // fail to parse.
  write_file(crashes / "not-a-crash.json", "{}");
  CrashSink sink;
  Reporter r = make();
  r.sweep(sink);
  r.sweep(sink);
  EXPECT_TRUE(sink.crashes().empty());
  // Empty but present: a report that never parsed has no id to list.
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

TEST_F(ReporterTest, TheListKeepsAtMost512IdsAndDeletesTheOldestReports) {
  std::vector<std::string> ids;
  for (int i = 0; i < 600; ++i) {
    const std::string name = fmt::format("{:04}", i);
    write_file(crashes / ("crash-" + name + ".json"), "{}");  // unreadable, but a file
    ids.push_back("panic:crash-" + name + ".json");
  }
  ids.insert(ids.begin() + 3, "panic:crash-gone.json");
  ids.insert(ids.begin() + 7, "ips:dravo-app-gone.ips");
  list(ids);
  CrashSink sink;
  make().sweep(sink);
  auto kept = listed();
  ASSERT_TRUE(kept);
  // The 602 listed ids lose the two without a file, leaving 600; 88 more are evicted together with
  // their reports, 0000 to 0087.
  ASSERT_EQ(kept->size(), 512u);
  EXPECT_EQ(kept->front(), "panic:crash-0088.json");
  EXPECT_EQ(kept->back(), "panic:crash-0599.json");
  EXPECT_FALSE(fs::exists(crashes / "crash-0087.json"));
  EXPECT_TRUE(fs::exists(crashes / "crash-0088.json"));
  make().sweep(sink);  // the evicted ones are gone, so nothing comes back
  EXPECT_TRUE(sink.crashes().empty());
  EXPECT_EQ(listed()->size(), 512u);
}

TEST_F(ReporterTest, AnUnreadableNativeFolderWarnsOnceForBothPasses) {
  log::ScopedCapture cap(log::Level::Warn);
  // A regular file here makes the listing fail with an error other than a missing folder, the one
  // case gather passes over in silence.
  write_file(native, "a file where the folder should be");
  panic("1", kCurrentPid);
  CrashSink sink;
  Reporter r = make();
  r.sweep(sink);
  r.sweep(sink);
  EXPECT_EQ(cap->events_with("could not read DiagnosticReports; native crashes are not reported").size(), 1u);
  EXPECT_EQ(sink.crashes().size(), 1u);  // panic reports are handled as usual

  log::ScopedCapture quiet(log::Level::Warn);
  TempDir other;
  // A missing native folder is an ordinary state and gives no warning. This Reporter has its own
  // flag, so the silence is not due to the warning given above.
  Reporter missing(ReporterConfig{other / "crashes", other / "crashes" / "native", {}, std::nullopt, 1});
  missing.sweep(sink);
  EXPECT_TRUE(quiet->events().empty());
}

TEST_F(ReporterTest, AListThatCannotBeSavedWarnsOnce) {
  log::ScopedCapture cap(log::Level::Warn);
  // With a file in its place, the folder for the list cannot be created. The native folder is
  // pointed at a missing one, which gives no warning, so the single warning is left for the failed
  // save.
  write_file(crashes, "a file where the folder should be");
  CrashSink sink;
  Reporter r = make(dir / "none");
  r.sweep(sink);
  r.sweep(sink);
  EXPECT_EQ(cap->events_with("could not record the crashes reported; they may be sent again").size(), 1u);
}

TEST(ReporterFiles, ReadFilesFiltersSortsAndSkipsWhatCannotBeRead) {
  TempDir dir;
  write_file(dir / "crash-2.json", "two");
  write_file(dir / "crash-10.json", "ten");
  write_file(dir / "crash-3.txt", "no");
  // Two bytes that are not valid UTF-8: this one is dropped for its content, crash-dir.json for
  // not being a regular file.
  write_file(dir / "crash-bad.json", std::string("\xff\xfe", 2));
  fs::create_directories(dir / "crash-dir.json");
  auto files = read_files(dir.path(), is_panic_report_name);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  // Byte order, not number order: '1' comes before '2', so crash-10 precedes crash-2.
  EXPECT_EQ((*files)[0].name, "crash-10.json");
  EXPECT_EQ((*files)[1].text, "two");
  EXPECT_FALSE(read_files(dir / "missing", is_panic_report_name));
  EXPECT_TRUE(is_native_report_name("dravo-app-1-2.ips"));
  EXPECT_FALSE(is_native_report_name("other-1.ips"));
  EXPECT_EQ(parse_reported(R"(["a","b"] )"), (std::vector<std::string>{"a", "b"}));
  // One element of another type rejects the whole list, which sweep then treats like a missing
  // file.
  EXPECT_FALSE(parse_reported(R"(["a",1])"));
  EXPECT_FALSE(parse_reported(R"({"a":1})"));
}

TEST(ReporterThread, StartsTheMarkerThenPassesAfterTenAndSixtySeconds) {
  TempDir dir;
  std::vector<std::string> steps;
  CrashSink sink;
  write_file(dir / "crashes" / "crash-1.json", "{}");
  ReporterSeams seams{
      [&] {
        steps.push_back("marker");
        return std::optional<activity::RunMarker>();
      },
      [&](std::chrono::seconds d) {
        // Each sleep records its length and whether the list exists at that moment, which places a
        // sweep between the first sleep and the second.
        steps.push_back("sleep " + std::to_string(d.count()));
        // What a pass leaves: the list file appears after the first.
        steps.push_back(fs::exists(dir / "crashes" / "reported.json") ? "listed" : "unlisted");
      },
      [&] {
        steps.push_back("machine");
        return pipeline_runner::MachineInfo{"linux", {}, {}, {}, {}};
      },
  };
  run_reporter(dir / "crashes", std::nullopt, sink, seams);
  EXPECT_EQ(steps, (std::vector<std::string>{"marker", "sleep 10", "unlisted", "machine", "sleep 60", "listed"}));
  EXPECT_TRUE(fs::exists(dir / "crashes" / "reported.json"));
}

}  // namespace
}  // namespace dravo::crash_report::reporter
