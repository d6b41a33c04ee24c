// The meeting-audio test's rows and the live probes against the sound server and the
// session bus of scripts/with-services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/lifecycle/permissions.h"

namespace dravo::app::lifecycle {
namespace {

// Plays a 440 Hz tone into the default sink for `seconds` (float stereo at 48 kHz).
void play_tone(double seconds) {
  FILE* out = ::popen("pacat --playback --format=float32le --rate=48000 --channels=2", "w");
  ASSERT_NE(out, nullptr);
  // 2 * 4800 floats are 4800 stereo frames, a tenth of a second at 48 kHz, so 4.0 seconds become
  // 40 blocks.
  std::vector<float> frame(2 * 4800);
  const int blocks = static_cast<int>(seconds * 10);
  size_t n = 0;
  for (int b = 0; b < blocks; ++b) {
    // n counts frames while i steps over two floats, so the left and right samples of a frame get
    // the same value and the pitch stays at 440 Hz.
    for (size_t i = 0; i < frame.size(); i += 2, ++n)
      frame[i] = frame[i + 1] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * n / 48000.0));
    ASSERT_EQ(std::fwrite(frame.data(), sizeof(float), frame.size(), out), frame.size());
  }
  ::pclose(out);
}

// The meeting-audio test over the real permission guidance; its snapshot's meeting-audio row.
Result<std::string, std::string> test_meeting_audio() {
  SystemPermissionGuidance guidance(system_probes());
  return commands::run_meeting_audio_test(*commands::meeting_audio_source(), commands::meeting_audio_test_result(),
                                          guidance);
}

// Cuts from the row's kind to the first "]}}" after it, which closes the fixes array, the copy
// object and the item. Without such a row the whole JSON comes back, so the failed comparison
// prints it.
std::string meeting_audio_row(const std::string& json) {
  auto at = json.find(R"("kind":"meetingAudio")");
  return at == std::string::npos ? json : json.substr(at, json.find("]}}", at) + 3 - at);
}

TEST(MeetingAudioTest, ATonePlayedIntoTheDefaultSinkWorks) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  // The tone needs its own thread because the test listens while it plays.
  std::thread tone([] { play_tone(4.0); });
  auto snapshot = test_meeting_audio();
  // Joined before the assertion below, which returns from the test on failure: destroying a thread
  // that is still joinable would end the process.
  tone.join();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(
      meeting_audio_row(*snapshot),
      R"("kind":"meetingAudio","copy":{"state":"granted","headline":"Meeting audio: works","detail":"Dravo heard this computer. Meetings will record both sides.","fixes":["testAgain"]}})");
}

// The same run as above with no tone started, so the result must be a denied row and not an error.
TEST(MeetingAudioTest, SilenceIsDenied) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  auto snapshot = test_meeting_audio();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(
      meeting_audio_row(*snapshot),
      R"("kind":"meetingAudio","copy":{"state":"denied","headline":"Meeting audio: silent","detail":"Dravo heard nothing. Check the sound output in the desktop's settings, then test again.","fixes":["openSettings","testAgain"]}})");
}

TEST(PermissionProbesLive, TheSoundServerAndTheNotificationServerAnswer) {
  ASSERT_STREQ(std::getenv("DRAVO_TEST_SERVICES"), "1") << "run under scripts/with-services";
  const std::string json = snapshot_json(build_snapshot(system_probes()));
  // The closing quote matters: it keeps "Microphone: granted, but no device found" from matching,
  // so a default source must be present too.
  EXPECT_NE(json.find(R"("headline":"Microphone: granted")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("headline":"Notifications: allowed")"), std::string::npos) << json;
}

}  // namespace
}  // namespace dravo::app::lifecycle
