// dravo-app's attention items following the microphones: the application runs against a
// sound server of the test's own, the only microphone goes away (the server then names a
// speaker's monitor its default source), and without any window taking the focus the
// list gains "No microphone found.", as Settings › Devices says; the microphone's return
// takes it away again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "core/base/process_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_until;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The lines of the application's log that report a changed list, in order.
std::vector<std::string> published(const fs::path& log) {
  std::vector<std::string> out;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("attention items changed") != std::string::npos) out.push_back(line);
  return out;
}

bool says_no_microphone(const std::string& line) { return line.find("no_microphone") != std::string::npos; }

class MicrophoneGone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    fs::remove_all(root_);
    fs::create_directories(root_ / "pulse-run");
    fs::create_directories(root_ / "pulse-home");
    ::chmod((root_ / "pulse-run").c_str(), 0700);
    server_ = "unix:" + (root_ / "native").string();
    std::vector<std::string> args = {
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (root_ / "native").string(),
        "-L", "module-null-sink sink_name=speakers sink_properties=device.description=Speakers"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // Off the session bus and the display, where the test desktop's own server lives.
      if (!v.starts_with("XDG_RUNTIME_DIR=") && !v.starts_with("HOME=") && !v.starts_with("PULSE_SERVER=") &&
          !v.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !v.starts_with("DISPLAY="))
        env.emplace_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "pulse-run").string());
    env.push_back("HOME=" + (root_ / "pulse-home").string());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (root_ / "pulse.log").string();
    FILE* out = std::fopen(log.c_str(), "w");
    ASSERT_TRUE(out);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    std::fclose(out);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_until(10s, [&] { return std::system(("pactl -s " + server_ + " info >/dev/null 2>&1").c_str()) == 0; }))
        << "the private sound server did not start";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  std::string pactl(const std::string& args) { return run("pactl -s " + server_ + " " + args + " 2>&1"); }
  // A microphone of this server; the module's index.
  std::string add_microphone() {
    const std::string module = pactl(
        "load-module module-remap-source master=speakers.monitor source_name=desk_mic "
        "source_properties=device.description=Desk-Mic");
    wait_until(5s, [&] { return pactl("list short sources").find("desk_mic") != std::string::npos; });
    pactl("set-default-source desk_mic");
    return module;
  }

  fs::path root_ = fs::temp_directory_path() / ("dravo-mic-gone-" + std::to_string(::getpid()));
  std::string server_;
  pid_t pid_ = -1;
};

TEST_F(MicrophoneGone, HomesNoMicrophoneItemFollowsTheDevicesWithoutAFocus) {
  const std::string mic = add_microphone();
  ASSERT_FALSE(mic.empty());
  testing::Home home;
  std::vector<std::string> env = home.environment();
  test_support::set_env(env, "PULSE_SERVER", server_);
  test_support::set_env(env, "DRAVO_LOG", "info,dravo_app::attention=debug");
  const fs::path log = home.root / "app.log";
  const pid_t app = testing::start_background_app(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", env, log);
  ASSERT_GT(app, 0);
  // The first list, with the microphone there.
  ASSERT_TRUE(wait_until(30s, [&] { return !published(log).empty(); })) << read_file(log);
  EXPECT_FALSE(says_no_microphone(published(log).back())) << published(log).back();

  ASSERT_FALSE(pactl("unload-module " + mic).find("Failure") != std::string::npos);
  ASSERT_EQ(pactl("get-default-source"), "speakers.monitor");
  EXPECT_TRUE(wait_until(20s, [&] { return says_no_microphone(published(log).back()); })) << read_file(log);
  EXPECT_NE(published(log).back().find("No microphone found."), std::string::npos) << published(log).back();

  ASSERT_FALSE(add_microphone().empty());
  EXPECT_TRUE(wait_until(20s, [&] { return !says_no_microphone(published(log).back()); })) << read_file(log);

  ::kill(app, SIGTERM);
  int status = 0;
  if (!wait_until(10s, [&] { return ::waitpid(app, &status, WNOHANG) == app; })) {
    ::kill(app, SIGKILL);
    ::waitpid(app, &status, 0);
  }
}

}  // namespace
}  // namespace dravo::app
