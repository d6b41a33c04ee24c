// A sound-server outage under dravo-app and scripts/with-services: the server is
// stopped while a meeting records and started again (DRAVO_TEST_SOUND_SERVER). The
// audio of the outage was never captured, so the meeting stores it as missing audio
// (`capture_loss` gaps), not as stretches where nobody spoke (`silent`).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>

#include "app/testing/page_driver_test_support.h"

// Last: it brings the X11 headers.
#include "app/testing/meeting_run_test_support.h"

namespace dravo::app {
namespace {

namespace dm = dravo::meeting;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_text;
using testing::MeetingRun;
using testing::PageEvent;
using testing::services_and_models;
using testing::size_or_zero;
using testing::wait_for;

int sound_server(const char* verb) {
  const char* script = std::getenv("DRAVO_TEST_SOUND_SERVER");
  return script ? std::system((std::string(script) + " " + verb).c_str()) : -1;
}

std::string gaps_text(const std::vector<dm::GapEvent>& gaps) {
  std::string out;
  for (const auto& g : gaps)
    out += fmt::format("{} kind {} {}..{} at {} ms\n", g.track == dm::SpoolTrack::System ? "system" : "mic",
                       static_cast<int>(g.kind), g.range.start, g.range.end, g.at_ms);
  return out;
}

TEST(MeetingSoundOutage, TheOutageIsStoredAsMissingAudioOnBothTracks) {
  if (!services_and_models()) GTEST_SKIP() << "needs scripts/with-services and the generated models";
  ASSERT_TRUE(std::getenv("DRAVO_TEST_SOUND_SERVER")) << "scripts/with-services names the sound server's script";
  struct ServerBack {  // the tests after this one find the server running
    bool away = false;
    ~ServerBack() {
      if (away) (void)sound_server("start");
    }
  } server;
  testing::DrivenRun driven;
  MeetingRun& run = driven.run;
  ASSERT_TRUE(driven.start()) << file_text(run.log);
  std::vector<PageEvent> seen;
  const std::string id = driven.start_meeting(seen);
  ASSERT_FALSE(id.empty()) << file_text(run.log);
  const fs::path dir = run.data / "meetings" / id;
  // A second on both tracks, then the server goes for a few seconds.
  ASSERT_TRUE(wait_for(30s, [&] {
    return size_or_zero(dir / "mic.pcm16") >= 32'000 && size_or_zero(dir / "system.pcm16") >= 32'000;
  })) << file_text(run.log);
  const size_t before = file_text(run.log).size();
  server.away = true;
  ASSERT_EQ(sound_server("stop"), 0);
  // Both tracks reopen at once and wait for the server.
  const std::string waiting = "the sound server is not reachable; the meeting track waits for it to return";
  ASSERT_TRUE(wait_for(30s, [&] {
    const std::string text = file_text(run.log).substr(before);
    const size_t first = text.find(waiting);
    return first != std::string::npos && text.find(waiting, first + 1) != std::string::npos;
  })) << file_text(run.log).substr(before);
  std::this_thread::sleep_for(2s);  // the outage's length
  ASSERT_EQ(sound_server("start"), 0);
  server.away = false;
  const uintmax_t mic_back = size_or_zero(dir / "mic.pcm16");
  // Audio flows again on the reopened tracks before the meeting stops.
  EXPECT_TRUE(wait_for(30s, [&] { return size_or_zero(dir / "mic.pcm16") >= mic_back + 32'000; }))
      << file_text(run.log).substr(before);
  ASSERT_TRUE(driven.page.call("stop_meeting").ok);
  ASSERT_TRUE(driven.page.wait_event(seen, 60s, [](const PageEvent& e) { return e.name == "meeting-ended"; }))
      << file_text(run.log);
  run.stop();

  auto store = dm::LmdbMeetingStore::open(run.data / "meetings");
  ASSERT_TRUE(store) << store.error().to_string();
  auto gaps = (*store)->gaps(id);
  ASSERT_TRUE(gaps) << gaps.error().to_string();
  for (dm::SpoolTrack track : {dm::SpoolTrack::Microphone, dm::SpoolTrack::System}) {
    uint64_t missing = 0;
    for (const auto& g : *gaps) {
      if (g.track != track || g.kind != dm::GapKind::CaptureLoss) continue;
      missing += g.range.end > g.range.start ? g.range.end - g.range.start : 0;
      // No stretch of the outage is told as silence: no silent gap touches a lost one.
      for (const auto& s : *gaps)
        if (s.track == track && s.kind == dm::GapKind::Silent) {
          EXPECT_TRUE(s.range.end < g.range.start || s.range.start > g.range.end) << gaps_text(*gaps);
        }
    }
    // The two seconds the server was away, and the reopening, are missing audio.
    EXPECT_GE(missing, 2u * 16'000) << gaps_text(*gaps);
    // One gap per hole: no lost stretch of a track begins where another ends.
    for (const auto& a : *gaps)
      for (const auto& b : *gaps)
        if (a.track == track && b.track == track && a.kind == dm::GapKind::CaptureLoss &&
            b.kind == dm::GapKind::CaptureLoss) {
          EXPECT_NE(a.range.end, b.range.start) << gaps_text(*gaps);
        }
  }
}

}  // namespace
}  // namespace dravo::app
