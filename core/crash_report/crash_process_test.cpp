// Real crashes: the test program of tools/crash_child (run as a file named "dravo-app") crashes
// on request after installing the crash hook; the parent checks how it died, what it
// left in the crashes folder, and what the next start's reporter makes of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/crash_report/crash_hook.h"
#include "core/crash_report/reporter.h"
#include "core/crash_report/test_support.h"

namespace dravo::crash_report {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CrashSink;
using testing::names_in;
using testing::read_file;
using testing::TempDir;

// Carries the part after '+', which native reports lack, so the tests can tell whether a build
// came from the run marker or from the report itself.
const std::string kBuild = "2.10.4+abc1234";
const pipeline_runner::MachineInfo kMachine{"linux", std::nullopt, std::nullopt, std::nullopt, std::nullopt};

struct Child {
  pid_t pid = -1;
  // The raw value from waitpid; it has to be read through the WIF macros, not compared with an
  // exit code.
  int status = 0;
  std::string err;  // its standard error
};

// Starts the child and returns without waiting, so a test can signal it while it runs. Mode,
// crashes folder and build are passed as its three arguments.
pid_t start_child(const std::string& mode, const fs::path& crashes, const fs::path& err) {
  std::string exe = std::string(DRAVO_BINARY_DIR) + "/tools/crash_child/as-app/dravo-app";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 goes to a file instead of a pipe, so a child with much to say cannot block on a
  // parent that is not reading.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv needs writable char pointers, so the values are copied into local strings that outlive
  // the spawn call.
  std::string dir = crashes.string(), build = kBuild, m = mode;
  char* argv[] = {exe.data(), m.data(), dir.data(), build.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0) << exe;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Child finish(pid_t pid, const fs::path& err) {
  Child c;
  c.pid = pid;
  // Waiting comes first: only after the child has ended is its error output complete.
  EXPECT_EQ(::waitpid(pid, &c.status, 0), pid);
  c.err = read_file(err);
  return c;
}

Child run_child(const std::string& mode, const fs::path& crashes, const fs::path& err) {
  return finish(start_child(mode, crashes, err), err);
}

bool killed_by(const Child& c, int signo) { return WIFSIGNALED(c.status) && WTERMSIG(c.status) == signo; }

std::vector<std::string> native_reports(const fs::path& crashes) { return names_in(native_reports_dir(crashes)); }

// The next start's view: the reporter of another process with the marker left behind.
std::vector<RecordedCrash> next_start(const fs::path& crashes) {
  // The marker must be read from the crashed run's folder before the sweep, as it tells the
  // reporter which pid, build and capability that run had.
  auto previous = activity::parse_marker(read_file(crashes / "activity.json"));
  // Uses the parent's own pid as the current process, which differs from the child's, so the
  // child's files count as left by another run.
  reporter::Reporter r(
      reporter::ReporterConfig{crashes, native_reports_dir(crashes), kMachine, previous, uint32_t(::getpid())});
  CrashSink sink;
  r.sweep(sink);
  return sink.crashes();
}

// Follows one crash through all its stages: how the process died, the report's name and mode, its
// parsed content, and finally what the reporter sends.
TEST(CrashingChild, ANullDereferenceInAMeetingLeavesANativeReportAttributedToTheMeeting) {
  TempDir dir;
  const fs::path crashes = dir / "crashes";
  Child c = run_child("segv-thread", crashes, dir / "err");
  ASSERT_TRUE(killed_by(c, SIGSEGV)) << c.status << c.err;
  auto reports = native_reports(crashes);
  ASSERT_EQ(reports.size(), 1u);
  // The file name ends in the child's pid, so a report can be matched to the run that wrote it.
  EXPECT_TRUE(reports[0].starts_with("dravo-app-") && reports[0].ends_with("-" + std::to_string(c.pid) + ".ips"));
  struct stat st {};
  ASSERT_EQ(::stat((native_reports_dir(crashes) / reports[0]).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto crash = from_ips(read_file(native_reports_dir(crashes) / reports[0]), std::nullopt, kMachine);
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->exception, "EXC_BAD_ACCESS/SIGSEGV");
  EXPECT_EQ(crash->termination, "SIGNAL/11");
  EXPECT_EQ(crash->thread, "dravo-meeting-session");
  EXPECT_EQ(crash->pid, uint32_t(c.pid));
  // Only the part before '+' is in the native report, because install cuts the build there. The
  // reporter restores the full string below.
  EXPECT_EQ(crash->build, "2.10.4");
  ASSERT_FALSE(crash->frames.empty());
  // Frame 0 is the faulting function, so it must lie in the program's own image, not in the signal
  // handling code.
  EXPECT_TRUE(crash->frames[0].starts_with("dravo-app+0x")) << crash->frames[0];
  // Frames in the shared libraries are named by their image too.
  EXPECT_TRUE(std::any_of(crash->frames.begin(), crash->frames.end(),
                          [](const std::string& f) { return f.starts_with("libc.so.6+0x"); }));
  ASSERT_TRUE(crash->build_id);
  EXPECT_GE(crash->build_id->size(), 16u);

  auto sent = next_start(crashes);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, CrashKind::Native);
  EXPECT_EQ(sent[0].capability, Capability::Meeting);
  EXPECT_EQ(sent[0].build, kBuild);  // the marker's build
  // The second sweep finds the same files on disk but sends nothing, because the first one
  // recorded the crash as reported.
  EXPECT_TRUE(next_start(crashes).empty());
}

// One failure leaves two files here: the terminate handler writes the panic report, then the abort
// raises SIGABRT and the native handler writes its own. The reporter has to send them as a single
// crash.
TEST(CrashingChild, AnUncaughtPanicLeavesAPanicReportAndAnAbortFoldedIntoOneCrash) {
  TempDir dir;
  const fs::path crashes = dir / "crashes";
  Child c = run_child("uncaught", crashes, dir / "err");
  ASSERT_TRUE(killed_by(c, SIGABRT)) << c.status << c.err;
  // The usual output of an uncaught exception still appears, after our log line.
  EXPECT_NE(c.err.find("panic captured; local crash report written"), std::string::npos) << c.err;
  // Printed by the default terminate handler, which shows that the hook passed control on to its
  // predecessor.
  EXPECT_NE(c.err.find("terminate called after throwing an instance of 'dravo::Panic'"), std::string::npos) << c.err;

  std::vector<std::string> panics;
  // The folder also holds entries that are not panic reports, such as "native", so the prefix
  // picks out the right ones.
  for (const auto& n : names_in(crashes))
    if (n.starts_with("crash-")) panics.push_back(n);
  ASSERT_EQ(panics.size(), 1u);
  auto report = parse_crash_report(read_file(crashes / panics[0]));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->thread_name, "main");
  EXPECT_EQ(report->message, "the recorder lost its device");
  EXPECT_TRUE(report->message_static);
  EXPECT_EQ(report->pid, uint32_t(c.pid));
  EXPECT_EQ(report->capability, Capability::Idle);
  ASSERT_TRUE(report->location);
  EXPECT_NE(report->location->find("crash_child.cpp:"), std::string::npos) << *report->location;
  ASSERT_EQ(native_reports(crashes).size(), 1u);

  // Built by hand with the child's pid, so the link between run and reports does not depend on the
  // marker file. The reporter's own pid is given as 1, different from the child's.
  auto previous = activity::RunMarker{uint32_t(c.pid), kBuild, Capability::Idle};
  reporter::Reporter r(reporter::ReporterConfig{crashes, native_reports_dir(crashes), kMachine, previous, 1});
  CrashSink sink;
  r.sweep(sink);
  auto sent = sink.crashes();
  ASSERT_EQ(sent.size(), 1u);
  // The native report is the one sent, while the message and location come from the panic report,
  // which alone knows them.
  EXPECT_EQ(sent[0].kind, CrashKind::Native);
  EXPECT_EQ(sent[0].exception, "EXC_CRASH/SIGABRT");
  EXPECT_EQ(sent[0].message, "the recorder lost its device");
  EXPECT_EQ(sent[0].location, shorten_location(*report->location));
  EXPECT_EQ(sent[0].build, kBuild);
  // Both ids must be recorded, although one crash was sent; otherwise the panic file would look
  // new at the next sweep.
  auto ids = reporter::parse_reported(read_file(crashes / "reported.json"));
  ASSERT_TRUE(ids);
  // The folded panic's id follows the native report's.
  EXPECT_EQ(*ids, (std::vector<std::string>{"ips:" + native_reports(crashes)[0], "panic:" + panics[0]}));
}

// The overflow leaves no stack for a handler to run on, so a report appears only if the handler
// ran on a separate stack.
TEST(CrashingChild, UnboundedRecursionIsStillReported) {
  TempDir dir;
  Child c = run_child("recursion", dir / "crashes", dir / "err");
  ASSERT_TRUE(killed_by(c, SIGSEGV)) << c.status << c.err;
  auto reports = native_reports(dir / "crashes");
  ASSERT_EQ(reports.size(), 1u);
  auto crash = from_ips(read_file(native_reports_dir(dir / "crashes") / reports[0]), std::nullopt, kMachine);
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->thread, "dravo-recursion");
  // The recursion is far deeper than this, so the count shows the limit on parsed frames, not the
  // real depth.
  EXPECT_EQ(crash->frames.size(), 30u);
}

// The signals come from outside, with no faulting instruction. SIGSEGV can be handled and so
// leaves one report; the kernel lets no process catch SIGKILL, so that row expects none.
TEST(CrashingChild, ASentSegvIsReportedAndSigkillLeavesNothing) {
  struct Row {
    int signo;
    size_t reports;
  };
  for (const Row& row : {Row{SIGSEGV, 1}, Row{SIGKILL, 0}}) {
    TempDir dir;
    const fs::path crashes = dir / "crashes";
    pid_t pid = start_child("wait", crashes, dir / "err");
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The marker's appearance is the sign that the child has got through its start-up; a signal
    // sent earlier could arrive before the handlers are in place. Polling stops after 10 seconds,
    // so a stuck child cannot hang the test here.
    while (!fs::exists(crashes / "activity.json") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(::kill(pid, row.signo), 0);
    Child c = finish(pid, dir / "err");
    EXPECT_TRUE(killed_by(c, row.signo)) << row.signo << " " << c.status;
    EXPECT_EQ(native_reports(crashes).size(), row.reports) << row.signo;
    // The reporter must agree with the disk: a marker left behind by SIGKILL is not by itself a
    // crash to send.
    EXPECT_EQ(next_start(crashes).size(), row.reports) << row.signo;
  }
}

// The thread hook returns after writing the report, unlike the terminate path, so the failure ends
// at the thread's top and the process can still exit with 0.
TEST(CrashingChild, APanicOnANamedThreadIsReportedAndTheProcessGoesOn) {
  TempDir dir;
  Child c = run_child("thread-panic", dir / "crashes", dir / "err");
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.status << c.err;
  std::vector<std::string> files = names_in(dir / "crashes");
  ASSERT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& n) { return n.starts_with("crash-"); }), 1);
  // No signal was raised, so the native handler had nothing to record.
  EXPECT_TRUE(native_reports(dir / "crashes").empty());
  for (const auto& n : files) {
    if (!n.starts_with("crash-")) continue;
    auto report = parse_crash_report(read_file(dir / "crashes" / n));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->thread_name, "dravo-meeting-session");
    EXPECT_EQ(report->message, "the session could not start");
  }
}

// The report cannot be written because a file holds the folder's path. The hook logs that and
// returns, so the earlier terminate handler still prints its text and the process still dies by
// SIGABRT.
TEST(CrashingChild, AnUnwritableFolderLogsTheFailureAndTheUsualOutputStays) {
  TempDir dir;
  testing::write_file(dir / "crashes", "a file where the folder should be");
  Child c = run_child("uncaught", dir / "crashes", dir / "err");
  ASSERT_TRUE(killed_by(c, SIGABRT)) << c.status << c.err;
  EXPECT_NE(c.err.find("panic captured but failed to write the local crash report"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("terminate called after throwing"), std::string::npos) << c.err;
}

}  // namespace
}  // namespace dravo::crash_report
