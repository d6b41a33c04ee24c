// dravo-app's attention items following the microphones: the application runs against a
// sound server of the test's own, the only microphone goes away (the server then names a
// speaker's monitor its default source), and without any window taking the focus the
// list gains "No microphone found.", as Settings › Devices says; the microphone's return
// takes it away again. The same holds when the server did not answer while the
// application started, and after the server was restarted under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/app_process_test_support.h"
#include "core/base/process_test_support.h"
#include "core/capture/private_sound_server_test_support.h"

namespace dravo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_until;

constexpr auto kLimit = 60s;  // generous: the machine may be busy

// The last line of the application's log that reports a changed list; empty before one.
std::string last_list(const fs::path& log) {
  std::string out;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);)
    if (line.find("attention items changed") != std::string::npos) out = line;
  return out;
}

bool says_no_microphone(const std::string& line) { return line.find("no_microphone") != std::string::npos; }

class MicrophoneGone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    fs::remove_all(root_);
    start_sound();
  }
  void TearDown() override {
    if (app_ > 0) {
      ::kill(app_, SIGTERM);
      int status = 0;
      if (!wait_until(10s, [&] { return ::waitpid(app_, &status, WNOHANG) == app_; })) {
        ::kill(app_, SIGKILL);
        ::waitpid(app_, &status, 0);
      }
    }
    sound_.reset();
    fs::remove_all(root_);
  }
  // A server with one speaker and no microphone, at the same socket each time.
  void start_sound() {
    sound_.reset();
    sound_ = std::make_unique<capture::testing::PrivateSoundServer>(
        root_ / "sound",
        std::vector<std::string>{"module-null-sink sink_name=speakers sink_properties=device.description=Speakers"});
    ASSERT_TRUE(sound_->up()) << "the private sound server did not start";
  }
  std::string pactl(const std::string& args) { return sound_->pactl(args); }
  // A microphone of this server, made the default source; the module's index.
  std::string add_microphone() {
    const std::string module = pactl(
        "load-module module-remap-source master=speakers.monitor source_name=desk_mic "
        "source_properties=device.description=Desk-Mic");
    wait_until(5s, [&] { return pactl("list short sources").find("desk_mic") != std::string::npos; });
    pactl("set-default-source desk_mic");
    return module;
  }
  void start_app() {
    std::vector<std::string> env = home_.environment();
    test_support::set_env(env, "PULSE_SERVER", sound_->server());
    test_support::set_env(env, "DRAVO_LOG", "info,dravo_app::attention=debug");
    app_ = testing::start_background_app(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", env, log_);
    ASSERT_GT(app_, 0);
  }
  bool list_says_no_microphone(bool expected) {
    return wait_until(kLimit, [&] {
      const std::string line = last_list(log_);
      return !line.empty() && says_no_microphone(line) == expected;
    });
  }
  // The microphone goes, then comes back; the list follows each time.
  void list_follows_the_microphone(const std::string& mic) {
    pactl("unload-module " + mic);
    ASSERT_EQ(pactl("list short sources").find("desk_mic"), std::string::npos);
    ASSERT_EQ(pactl("get-default-source"), "speakers.monitor");
    EXPECT_TRUE(list_says_no_microphone(true)) << read_file(log_);
    EXPECT_NE(last_list(log_).find("No microphone found."), std::string::npos) << last_list(log_);

    ASSERT_FALSE(add_microphone().empty());
    EXPECT_TRUE(list_says_no_microphone(false)) << read_file(log_);
  }

  fs::path root_ = fs::temp_directory_path() / ("dravo-mic-gone-" + std::to_string(::getpid()));
  std::unique_ptr<capture::testing::PrivateSoundServer> sound_;
  testing::Home home_;
  fs::path log_ = home_.root / "app.log";
  pid_t app_ = -1;
};

TEST_F(MicrophoneGone, HomesNoMicrophoneItemFollowsTheDevicesWithoutAFocus) {
  const std::string mic = add_microphone();
  ASSERT_FALSE(mic.empty());
  start_app();
  ASSERT_TRUE(list_says_no_microphone(false)) << read_file(log_);
  list_follows_the_microphone(mic);
}

// The server answers nothing while the application starts (its first list cannot know
// the microphone), then wakes: the list learns the microphone and follows it from then on.
TEST_F(MicrophoneGone, FollowsTheDevicesOnceAServerThatStalledThroughTheStartAnswers) {
  const std::string mic = add_microphone();
  ASSERT_FALSE(mic.empty());
  sound_->stall();
  start_app();
  ASSERT_TRUE(list_says_no_microphone(true)) << read_file(log_);
  sound_->resume();
  EXPECT_TRUE(list_says_no_microphone(false)) << read_file(log_);
  list_follows_the_microphone(mic);
}

// The server goes away and a new one, with no microphone yet, takes its socket.
TEST_F(MicrophoneGone, FollowsTheDevicesOfARestartedServer) {
  ASSERT_FALSE(add_microphone().empty());
  start_app();
  ASSERT_TRUE(list_says_no_microphone(false)) << read_file(log_);
  start_sound();
  EXPECT_TRUE(list_says_no_microphone(true)) << read_file(log_);
  const std::string mic = add_microphone();
  ASSERT_FALSE(mic.empty());
  EXPECT_TRUE(list_says_no_microphone(false)) << read_file(log_);
  list_follows_the_microphone(mic);
}

}  // namespace
}  // namespace dravo::app
