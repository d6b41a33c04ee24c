// dravo-app's attention items following the microphones: the application runs against a
// sound server of the test's own, the only microphone goes away (the server then names a
// speaker's monitor its default source), and without any window taking the focus the
// list gains "No microphone found.", as Settings › Devices says; the microphone's return
// takes it away again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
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
    sound_ = std::make_unique<capture::testing::PrivateSoundServer>(
        root_, std::vector<std::string>{"module-null-sink sink_name=speakers sink_properties=device.description=Speakers"});
    ASSERT_TRUE(sound_->up()) << "the private sound server did not start";
  }
  void TearDown() override {
    sound_.reset();
    fs::remove_all(root_);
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

  fs::path root_ = fs::temp_directory_path() / ("dravo-mic-gone-" + std::to_string(::getpid()));
  std::unique_ptr<capture::testing::PrivateSoundServer> sound_;
};

TEST_F(MicrophoneGone, HomesNoMicrophoneItemFollowsTheDevicesWithoutAFocus) {
  const std::string mic = add_microphone();
  ASSERT_FALSE(mic.empty());
  testing::Home home;
  std::vector<std::string> env = home.environment();
  test_support::set_env(env, "PULSE_SERVER", sound_->server());
  test_support::set_env(env, "DRAVO_LOG", "info,dravo_app::attention=debug");
  const fs::path log = home.root / "app.log";
  const pid_t app = testing::start_background_app(std::string(DRAVO_BINARY_DIR) + "/app/dravo-app", env, log);
  ASSERT_GT(app, 0);
  // The first list, with the microphone there.
  ASSERT_TRUE(wait_until(30s, [&] { return !published(log).empty(); })) << read_file(log);
  EXPECT_FALSE(says_no_microphone(published(log).back())) << published(log).back();

  pactl("unload-module " + mic);
  ASSERT_EQ(pactl("list short sources").find("desk_mic"), std::string::npos);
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
