// dravo-app killed by a real SIGSEGV while a dictation records, on a private desktop:
// the crash leaves a native report, the next start's reporter hands it to the log sink
// once ("crash reports recorded" with count 1, attributed to the dictation by the
// marker the crashed run left) and, with telemetry on, to an HTTPS collector as one
// "crash_report" span; a third start sends nothing again. And an exception that nothing
// in dravo-app catches: a panic report plus the abort's native report, which the next
// start sends as one crash with the panic's location.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "tools/otlp_fake/collected_spans.h"
#include "tools/otlp_fake/otlp_fake.h"
#include "app/testing/dictation_run_test_support.h"

// X11 last: its Status macro would clash with ours.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_until;

struct Home {
  fs::path root = fs::temp_directory_path() / ("dravo-crash-e2e-" + std::to_string(::getpid()));
  fs::path crashes = root / "state" / "dravo" / "logs" / "crashes";
  Home() {
    fs::remove_all(root);
    fs::create_directories(root / "data" / "dravo");
    // A model in use, its files in place, so that a hold opens the microphone.
    testing::place_dictation_model(root / "hf" / "hub");
    std::ofstream(root / "data" / "dravo" / "config.json")
        << R"({"version": 28, "cleanup_mode": "off", "hold_to_talk_key": "right_ctrl",)"
        << R"( "asr_model": ")" << testing::kDictationModelId << R"("})";
  }
  ~Home() { fs::remove_all(root); }
};

pid_t start_app(const Home& home, const fs::path& log, const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env = testing::private_environment(home.root);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return testing::start_background_app(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", env, log);
}

int wait_status(pid_t pid) {
  int status = 0;
  if (!wait_until(15s, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return status;
}

int stop_app(pid_t pid) {
  ::kill(pid, SIGTERM);
  return wait_status(pid);
}

bool marker_says(const Home& home, pid_t pid, const std::string& capability) {
  return wait_until(20s, [&] {
    const std::string m = read_file(home.crashes / "activity.json");
    return m.find("\"pid\":" + std::to_string(pid) + ",") != std::string::npos &&
           m.find("\"capability\":\"" + capability + "\"") != std::string::npos;
  });
}

// Standard error without its colours.
std::string plain_log(const fs::path& p) { return testing::without_colours(read_file(p)); }

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A start's log that handed exactly one native crash to the log sink.
void expect_one_native_crash(const std::string& log, const std::string& capability, const std::string& exception) {
  EXPECT_NE(log.find("crash reports recorded count=1"), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "crash_report crash="), 1u) << log;
  EXPECT_NE(log.find(R"("kind":"native","capability":")" + capability + "\""), std::string::npos) << log;
  EXPECT_NE(log.find(R"("exception":")" + exception + "\""), std::string::npos) << log;
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DravoAppCrash, ASegvWhileRecordingIsReportedOnceAtTheNextStart) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  Home home;
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(display);
  Display* d = display.get();
  auto right_ctrl = [&](bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), down ? True : False, CurrentTime);
    XFlush(d);
  };

  // 1. The crash: a dictation recording, then SIGSEGV.
  const fs::path first_log = home.root / "first.log";
  const pid_t first = start_app(home, first_log);
  ASSERT_TRUE(wait_until(30s, [&] { return read_file(first_log).find("hotkey driver running") != std::string::npos; }))
      << read_file(first_log);
  ASSERT_TRUE(marker_says(home, first, "idle")) << read_file(first_log);
  right_ctrl(true);
  const bool recording = marker_says(home, first, "dictation");
  if (recording) ::kill(first, SIGSEGV);
  // The key goes up only once the process is gone: a release it still read would end the
  // dictation while the crash is being recorded.
  const int status = recording ? wait_status(first) : stop_app(first);
  right_ctrl(false);
  ASSERT_TRUE(recording) << read_file(first_log);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << read_file(first_log);
  std::vector<std::string> reports;
  for (const auto& e : fs::directory_iterator(home.crashes / "native")) reports.push_back(e.path().filename());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("dravo-app-", 0), 0u);

  // 2. The next start, with telemetry on towards an HTTPS collector, hands that crash to
  // the sink once, after its first pass: in the log, and as one "crash_report" span.
  fakes::OtlpFake collector(fakes::Scheme::Https);
  {
    std::ofstream(home.root / "data" / "dravo" / "config.json", std::ios::trunc)
        << R"({"version": 28, "cleanup_mode": "off", "hold_to_talk_key": "right_ctrl", "telemetry_enabled": true,)"
        << R"( "telemetry_endpoint": "https://localhost:)" << collector.port() << R"("})";
  }
  const fs::path second_log = home.root / "second.log";
  const pid_t second = start_app(home, second_log, {"DRAVO_TELEMETRY_CA_FILE=" + collector.ca_file()});
  const bool recorded =
      wait_until(60s, [&] { return read_file(second_log).find("crash reports recorded") != std::string::npos; });
  const bool exported = collector.wait_for("/v1/traces", 1, 30s);
  EXPECT_EQ(WEXITSTATUS(stop_app(second)), 0);
  EXPECT_TRUE(exported) << read_file(second_log);
  EXPECT_EQ(fakes::collected_span_names(collector), std::vector<std::string>{"crash_report"});
  const std::string log = plain_log(second_log);
  ASSERT_TRUE(recorded) << log;
  expect_one_native_crash(log, "dictation", "EXC_BAD_ACCESS/SIGSEGV");

  // 3. A third start finds it listed: its first pass rewrites the list and sends nothing.
  const ino_t listed = inode_of(home.crashes / "reported.json");
  ASSERT_NE(listed, 0u);
  const fs::path third_log = home.root / "third.log";
  const pid_t third = start_app(home, third_log);
  const bool passed = wait_until(60s, [&] { return inode_of(home.crashes / "reported.json") != listed; });
  EXPECT_EQ(WEXITSTATUS(stop_app(third)), 0);
  EXPECT_TRUE(passed) << read_file(third_log);
  EXPECT_EQ(read_file(third_log).find("crash reports recorded"), std::string::npos) << read_file(third_log);
  EXPECT_EQ(fakes::collected_span_names(collector), std::vector<std::string>{"crash_report"});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DravoAppCrash, AnUncaughtExceptionIsSentAsOneFoldedCrash) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  Home home;
  // tools/crash_preload throws from a thread of its own once the trigger file exists.
  const fs::path trigger = home.root / "throw-now";
  const fs::path first_log = home.root / "first.log";
  const pid_t first =
      start_app(home, first_log,
                {"LD_PRELOAD=" + std::string(DRAVO_BINARY_DIR) + "/tools/crash_preload/libdravo_crash_preload.so",
                 "DRAVO_CRASH_PRELOAD_TRIGGER=" + trigger.string()});
  ASSERT_TRUE(wait_until(30s, [&] { return read_file(first_log).find("dravo-app started") != std::string::npos; }))
      << read_file(first_log);
  ASSERT_TRUE(marker_says(home, first, "idle")) << read_file(first_log);
  std::ofstream(trigger) << "now";
  const int status = wait_status(first);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status << read_file(first_log);
  const std::string crashed = plain_log(first_log);
  // Our line first, then the usual output of an uncaught exception.
  const size_t ours = crashed.find("panic captured; local crash report written");
  const size_t usual = crashed.find("terminate called after throwing an instance of 'std::runtime_error'");
  ASSERT_NE(ours, std::string::npos) << crashed;
  ASSERT_NE(usual, std::string::npos) << crashed;
  EXPECT_LT(ours, usual);
  std::vector<std::string> panics;
  for (const auto& n : names_in(home.crashes))
    if (n.starts_with("crash-")) panics.push_back(n);
  ASSERT_EQ(panics.size(), 1u);
  const std::string panic = read_file(home.crashes / panics[0]);
  EXPECT_NE(panic.find(R"("message": "the test's uncaught exception")"), std::string::npos) << panic;
  EXPECT_NE(panic.find(R"("message_static": false)"), std::string::npos) << panic;
  const std::vector<std::string> natives = names_in(home.crashes / "native");
  ASSERT_EQ(natives.size(), 1u);
  EXPECT_TRUE(natives[0].ends_with("-" + std::to_string(first) + ".ips")) << natives[0];

  // The next start sends one native crash that carries the panic's location.
  const fs::path second_log = home.root / "second.log";
  const pid_t second = start_app(home, second_log);
  const bool recorded =
      wait_until(60s, [&] { return read_file(second_log).find("crash reports recorded") != std::string::npos; });
  EXPECT_EQ(WEXITSTATUS(stop_app(second)), 0);
  const std::string log = plain_log(second_log);
  ASSERT_TRUE(recorded) << log;
  expect_one_native_crash(log, "idle", "EXC_CRASH/SIGABRT");
  // A composed text stays in the local file only; the sent crash names where it was caught.
  EXPECT_NE(log.find(R"("message":null)"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"re("location":"[^"]*crash_hook\.cpp:[0-9]+:[0-9]+")re"))) << log;
  // Both reports are listed as dealt with: the native one, then the panic it absorbed.
  const std::string listed = read_file(home.crashes / "reported.json");
  EXPECT_NE(listed.find("ips:" + natives[0]), std::string::npos) << listed;
  EXPECT_NE(listed.find("panic:" + panics[0]), std::string::npos) << listed;
}

}  // namespace
}  // namespace dravo::app
