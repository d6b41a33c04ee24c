// The meeting-audio test against the PulseAudio server of scripts/with-services: a tone
// played into the default sink "dravo_speakers" comes back through its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/lifecycle/permission_tasks.h"

namespace dravo::commands {
namespace {

using Value = MeetingAudioTestResult::Value;

// Returns what the command printed to standard output. A failed popen gives the same empty string
// as a command that printed nothing, so the wait loop below simply tries again.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class FixedSnapshot final : public PermissionGuidance {
 public:
  Result<std::string, std::string> snapshot() override { return std::string("{}"); }
};

class MeetingAudio : public ::testing::Test {
 protected:
  // A skip returns before the directory is made; remove_all in TearDown accepts a missing path.
  void SetUp() override {
    if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The process id keeps test processes running side by side out of each other's directory.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("dravo-meeting-audio-" + std::to_string(::getpid()));
};

TEST_F(MeetingAudio, AToneWorksAndSilenceIsSilent) {
  MeetingAudioTestResult result;
  FixedSnapshot guidance;
  const std::string tone = (dir_ / "tone.wav").string();
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 6 sine 880 vol 0.5").c_str()), 0);
  // paplay blocks while it plays, so it gets its own thread. The wait that follows sleeps at most
  // 200 times 20 ms, 4 s in all, then records whether or not a stream showed up.
  std::thread player([&] { std::system(("paplay --latency-msec=20 -d dravo_speakers " + tone).c_str()); });
  // The test starts once the tone is playing into the sink.
  for (int i = 0; i < 200 && run("pactl list short sink-inputs").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto played = run_meeting_audio_test(*meeting_audio_source(), result, guidance);
  // Joined before the first ASSERT, since returning with a joinable thread would terminate the
  // process. It also ends the tone before the silent recording starts.
  player.join();
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(result.get(), Value::Works);

  auto quiet = run_meeting_audio_test(*meeting_audio_source(), result, guidance);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(result.get(), Value::Silent);
}

}  // namespace
}  // namespace dravo::commands
