// Panic reports: the file's exact form, the reading rules, the names chosen within one
// millisecond (also by racing threads), and the record the hook builds on a thread.
#include "core/crash_report/crash_file.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/crash_report/crash_hook.h"
#include "core/crash_report/test_support.h"

namespace dravo::crash_report {
namespace {

namespace fs = std::filesystem;
using activity::Activity;
using activity::ActivityGuard;
using testing::names_in;
using testing::read_file;
using testing::TempDir;

// Sets all the fields to something other than their defaults, so a field lost in a round trip
// shows up as inequality. The message carries quotes and a line break to exercise escaping.
CrashReport sample() {
  CrashReport r;
  r.unix_ms = 1700000000123;
  r.build = "2.10.4+abc1234";
  r.thread_name = "dravo-meeting-session";
  r.message = "said \"no\"\nthen stopped";
  r.location = "core/meeting/session.cpp:10:5";
  r.backtrace = "   0: main\n";
  r.pid = 4242;
  r.capability = Capability::Meeting;
  r.message_static = true;
  return r;
}

TEST(CrashReportFile, IsPrettyJsonInFieldOrderWithoutTrailingNewline) {
  EXPECT_EQ(format_crash_report(sample()),
            "{\n"
            "  \"unix_ms\": 1700000000123,\n"
            "  \"build\": \"2.10.4+abc1234\",\n"
            "  \"thread_name\": \"dravo-meeting-session\",\n"
            "  \"message\": \"said \\\"no\\\"\\nthen stopped\",\n"
            "  \"location\": \"core/meeting/session.cpp:10:5\",\n"
            "  \"backtrace\": \"   0: main\\n\",\n"
            "  \"pid\": 4242,\n"
            "  \"capability\": \"meeting\",\n"
            "  \"message_static\": true\n"
            "}");
  // Empty optionals are written as null rather than left out, so a report has the same nine keys
  // whatever is known.
  CrashReport bare = sample();
  bare.location.reset();
  bare.pid.reset();
  bare.capability.reset();
  const std::string text = format_crash_report(bare);
  EXPECT_NE(text.find("\"location\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pid\": null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"capability\": null,"), std::string::npos) << text;
  EXPECT_EQ(parse_crash_report(format_crash_report(sample())), sample());
}

TEST(CrashReportFile, ReadingRules) {
  // The closing brace is left off on purpose: each row that uses this text adds its own extra keys
  // and ending.
  const std::string head = R"({"unix_ms": 5, "build": "b", "thread_name": "t", "message": "m", "backtrace": "")";
  struct Row {
    const char* name;
    std::string text;
    bool readable;
  };
  // The numeric rows sit just outside their types: 4294967296 is 2^32, one more than a uint32_t
  // holds, and -1 does not fit the unsigned time. The "key twice" row repeats "build", which is
  // refused rather than letting one value win.
  const std::vector<Row> rows = {
      {"required keys only", head + "}", true},
      {"optionals null", head + R"(, "location": null, "pid": null, "capability": null})", true},
      {"unknown keys ignored", head + R"(, "extra": [1, 2]})", true},
      {"white space after", head + "}\n  ", true},
      {"capability unknown", head + R"(, "capability": "unknown"})", true},
      {"key twice", head + R"(, "build": "c"})", false},
      {"required key missing", R"({"unix_ms": 5, "build": "b", "thread_name": "t", "backtrace": ""})", false},
      {"wrong type", head + R"(, "pid": "12"})", false},
      {"negative time", R"({"unix_ms": -1, "build": "b", "thread_name": "t", "message": "m", "backtrace": ""})", false},
      {"pid past 32 bits", head + R"(, "pid": 4294967296})", false},
      {"capability word not one of the five", head + R"(, "capability": "sleeping"})", false},
      {"text after the object", head + "} {}", false},
      {"not an object", "[1]", false},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_crash_report(r.text).has_value(), r.readable) << r.name;

  // With only the required keys present, message_static falls back to false and the optionals stay
  // empty, without the read failing.
  auto defaults = parse_crash_report(head + "}");
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->message_static);
  EXPECT_FALSE(defaults->location);
  EXPECT_FALSE(defaults->pid);
  EXPECT_FALSE(defaults->capability);
}

TEST(CrashReportFile, PanicsInOneMillisecondCountUpAndTheEpochGivesZero) {
  TempDir dir;
  const fs::path crashes = dir / "logs" / "crashes";  // created with its parents
  CrashReport r = sample();
  r.unix_ms = 77;
  // The time is the same in all three writes, so they take counters 1, 2 and 3 in turn.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_crash_report(crashes, r));
  // The plain name comes last because '-' sorts before '.' in byte order.
  EXPECT_EQ(names_in(crashes), (std::vector<std::string>{"crash-77-2.json", "crash-77-3.json", "crash-77.json"}));
  // Three names are taken, so the lookup passes counters 1 to 3 and stops at 4, without creating
  // that file.
  EXPECT_EQ(unique_crash_report_path(crashes, 77), crashes / "crash-77-4.json");
  EXPECT_EQ(read_file(crashes / "crash-77-2.json"), format_crash_report(r));
  // owner_all is 0700: the folder is closed to group and others.
  EXPECT_EQ(fs::status(crashes).permissions() & fs::perms::all, fs::perms::owner_all);

  // A time of zero is an ordinary value for the name, not a sign that the time is missing.
  r.unix_ms = 0;
  auto written = write_crash_report(crashes, r);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->filename(), "crash-0.json");
}

// All threads write with the sample's single time, so they compete for the same names and exercise
// both the lookup and the EEXIST retry. Eight threads with six reports each must leave 48 files.
TEST(CrashReportFile, RacingThreadsInOneMillisecondEachKeepTheirReport) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        CrashReport r = sample();
        // Thread and round make the text unique, as in "3/5", so a report can be recognised
        // whatever file name it ended up with.
        r.message = std::to_string(t) + "/" + std::to_string(i);
        EXPECT_TRUE(write_crash_report(dir.path(), r));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> messages;
  for (const auto& name : names_in(dir.path())) {
    auto r = parse_crash_report(read_file(dir / name));
    ASSERT_TRUE(r) << name;
    messages.insert(r->message);
  }
  // A set drops repeats, so an overwritten or lost report would bring the count below 48.
  EXPECT_EQ(messages.size(), size_t(kThreads * kEach));
}

TEST(CrashReportFile, AFolderThatCannotBeMadeIsAnErrorAndNoFile) {
  TempDir dir;
  // A regular file already holds the folder's path, so the write fails at the folder step, before
  // any report name is tried.
  testing::write_file(dir / "crashes", "a file where the folder should be");
  auto written = write_crash_report(dir / "crashes", sample());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().action, "create folder") << written.error().to_string();
}

// Runs the callable and hands back what it threw, as a thread's top or the terminate handler would
// see it; null when nothing was thrown.
std::exception_ptr caught(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(PanicCapture, RecordsTheMessageItsKindAndWhereTheLiteralPanicWasRaised) {
  // The panic call must stay on the very next line, since the last check of this test looks for
  // this number in the recorded location.
  const int line = __LINE__ + 1;
  auto fixed = caught([] { dravo::panic("the device vanished"); });
  // Built at run time, so it reaches panic as a std::string rather than a literal; that is the
  // difference message_static records.
  const std::string composed_text = "device " + std::to_string(7) + " vanished";
  struct Row {
    const char* name;
    std::exception_ptr e;
    std::string message;
    bool is_static;
  };
  // A thrown int and a null pointer give the same fallback message, so a report has text even when
  // the exception offers none.
  const std::vector<Row> rows = {
      {"literal", fixed, "the device vanished", true},
      {"composed", caught([&] { dravo::panic(composed_text); }), "device 7 vanished", false},
      {"standard exception", caught([] { throw std::runtime_error("bad state"); }), "bad state", false},
      {"not a string", caught([] { throw 42; }), "non-string panic payload", false},
      {"no exception", nullptr, "non-string panic payload", false},
  };
  for (const Row& r : rows) {
    CrashReport report = capture_panic(r.e, "2.10.4+abc1234", std::source_location::current());
    EXPECT_EQ(report.message, r.message) << r.name;
    EXPECT_EQ(report.message_static, r.is_static) << r.name;
    EXPECT_EQ(report.build, "2.10.4+abc1234");
    EXPECT_EQ(report.pid, uint32_t(::getpid()));
    EXPECT_NE(report.backtrace.find("   0: "), std::string::npos) << r.name;
    // The location comes from the panic itself for the two dravo::panic rows and from the
    // current() passed above for the others. Both lie in this file, so one check serves all the
    // rows.
    ASSERT_TRUE(report.location) << r.name;
    EXPECT_NE(report.location->find("crash_file_test.cpp:"), std::string::npos) << *report.location;
  }
  // Captured again well below the throw, so finding the earlier line number proves that the
  // panic's own location wins over the one passed in.
  CrashReport report = capture_panic(fixed, "b", std::source_location::current());
  EXPECT_NE(report.location->find(":" + std::to_string(line) + ":"), std::string::npos) << *report.location;
}

TEST(PanicCapture, NamesTheThreadAndWhatWasRunning) {
  // A null exception is enough here: thread name and capability are read from the calling thread
  // and the process, not from the exception.
  auto on_this_thread = [] { return capture_panic(nullptr, "b", std::source_location::current()); };
  EXPECT_EQ(on_this_thread().thread_name, "main");  // the test's main thread has no given name

  // The lambda's result travels back through join, so the name was read on the spawned thread
  // itself.
  auto named = spawn_thread("dravo-meeting-session", on_this_thread);
  ASSERT_TRUE(named);
  auto from_named = named->join();
  ASSERT_TRUE(from_named);
  EXPECT_EQ(from_named->thread_name, "dravo-meeting-session");

  // A plain std::thread is given no name, and its id differs from the process id, so neither of
  // the first two naming rules applies.
  CrashReport from_unnamed;
  std::thread([&] { from_unnamed = on_this_thread(); }).join();
  EXPECT_EQ(from_unnamed.thread_name, "<unnamed>");

  EXPECT_EQ(on_this_thread().capability, Capability::Idle);
  {
    ActivityGuard meeting(Activity::Meeting);
    EXPECT_EQ(on_this_thread().capability, Capability::Meeting);
    // The second guard adds to the first instead of replacing it, which turns Meeting into Both
    // while the two are alive.
    ActivityGuard dictation(Activity::Dictation);
    EXPECT_EQ(on_this_thread().capability, Capability::Both);
  }
  {
    ActivityGuard dictation(Activity::Dictation);
    EXPECT_EQ(on_this_thread().capability, Capability::Dictation);
  }
  // Both scopes have ended, so the guards must have undone their activities for Idle to return.
  EXPECT_EQ(on_this_thread().capability, Capability::Idle);
}

}  // namespace
}  // namespace dravo::crash_report
