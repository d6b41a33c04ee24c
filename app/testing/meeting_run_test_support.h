// dravo-app run for end-to-end meetings under scripts/with-services: the generated
// streaming model as the meeting speech model and the tiny model as every local
// model in a private hub cache, the meeting shortcut Alt+Shift+M, espeak-ng speech
// played into the virtual microphone and to the speakers (the system track), and the
// stored meetings read back once the application has quit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/page_driver_test_support.h"
#include "app/testing/tiny_model_test_support.h"
#include "core/meeting/store/meeting_store.h"

// Last: it brings the X11 headers.
#include "app/testing/dictation_run_test_support.h"

namespace dravo::app::testing {

inline constexpr const char* kMeetingModel = "nemotron-speech-streaming-en-0.6b";

// The tiny model as every local model, and the generated streaming model as the
// meeting model's folder.
inline std::vector<std::string> place_meeting_models(const std::filesystem::path& hub) {
  std::vector<std::string> env = place_tiny_model(hub);
  env.push_back(asr::source_override_variable(kMeetingModel) + "=" +
                (std::filesystem::path(DRAVO_ASR_FIXTURES) / "nemotron" / "model").string());
  return env;
}

struct MeetingRun : DictationRun {
  MeetingRun() : DictationRun("dravo-meeting-e2e", R"("meeting_shortcut": "alt+shift+KeyM",)") {
    extra_env = place_meeting_models(hub);
  }

  // Alt+Shift+M, pressed and released.
  void press_chord() {
    Display* d = window->display();
    const KeySym keys[] = {XK_Alt_L, XK_Shift_L, XK_m};
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    XFlush(d);
  }

  bool logged(const std::string& line, size_t from = 0) { return file_text(log).find(line, from) != std::string::npos; }

  // Speech on both tracks: the microphone first, then the speakers.
  void speak_on_both_tracks() {
    const std::filesystem::path mic = root / "mic.wav", system = root / "system.wav";
    ASSERT_EQ(
        std::system(("espeak-ng -s 150 -w '" + mic.string() + "' 'Please send the report before Friday'").c_str()), 0);
    ASSERT_EQ(std::system(("espeak-ng -s 150 -w '" + system.string() + "' 'I will send it on Thursday'").c_str()), 0);
    const char* feed_env = std::getenv("DRAVO_TEST_MIC_FEED");
    const std::string feed = feed_env ? feed_env : "dravo_mic_feed";
    EXPECT_EQ(std::system(("paplay -d " + feed + " '" + mic.string() + "'").c_str()), 0);
    EXPECT_EQ(std::system(("paplay -d dravo_speakers '" + system.string() + "'").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  // The stored meetings, read once the application has quit.
  std::vector<dravo::meeting::MeetingRecord> meetings() {
    auto store = dravo::meeting::LmdbMeetingStore::open(data / "meetings");
    EXPECT_TRUE(store) << (store ? "" : store.error().to_string());
    if (!store) return {};
    auto rows = (*store)->list_meetings();
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<dravo::meeting::MeetingRecord>{};
  }
  size_t lines_of(const std::string& id) {
    auto store = dravo::meeting::LmdbMeetingStore::open(data / "meetings");
    if (!store) return 0;
    auto lines = (*store)->utterances(id);
    return lines ? lines->size() : 0;
  }
};

// A meeting run with the page driver loaded: its main page is the test's to drive.
struct DrivenRun {
  MeetingRun run;
  std::filesystem::path socket = run.root / "page.sock";
  PageDriver page{socket};
  DrivenRun() {
    // The main page is made when its window first shows: the run opens it.
    run.background = false;
    for (auto& e : page_driver_env(socket)) run.extra_env.push_back(e);
  }
  // Launched, the page connected and its events tapped.
  bool start() { return run.launch() && page.connect() && page.tap(); }
  // Starts a meeting with the Recorder's command; its id once it records, "" if it
  // did not within 20 s.
  std::string start_meeting(std::vector<PageEvent>& seen) {
    if (!page.call("start_meeting").ok) return "";
    std::string id;
    page.wait_event(seen, std::chrono::seconds(20), [&](const PageEvent& e) {
      const json::Value* phase = e.name == "meeting-phase" ? e.payload.find("phase") : nullptr;
      if (phase && phase->as_string() && *phase->as_string() == "recording")
        id = *e.payload.find("meetingId")->as_string();
      return !id.empty();
    });
    return id;
  }
};

// The file's size, 0 while it does not exist.
inline uintmax_t size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

inline bool services_and_models() {
  return services_available() &&
         std::filesystem::exists(std::filesystem::path(DRAVO_ASR_FIXTURES) / "nemotron" / "model");
}

}  // namespace dravo::app::testing
