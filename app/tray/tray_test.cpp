#include "app/tray/tray.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::app::tray {
namespace {

TEST(TrayImage, TheStoredImageDecodesAtItsSize) {
  auto image = decode_tray_image(embedded_tray_image());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 64);
}

TEST(TrayImage, BytesThatAreNoImageGiveTheDecodersError) {
  const std::vector<uint8_t> cases[] = {{}, {'n', 'o', 't', ' ', 'p', 'n', 'g'}};
  for (const auto& bytes : cases) {
    auto image = decode_tray_image(bytes);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
  }
}

using meeting::MeetingTrayStatus;
using shell::NavTarget;

std::vector<std::string> menu_texts(const TrayModel& m) {
  std::vector<std::string> out;
  for (ItemId id : items_for(m)) out.push_back(is_separator(id) ? "-" : text_for(id, m));
  return out;
}

TEST(TrayModel, TheInitialModelIsReadyWithTheRecordEntry) {
  const TrayModel m;
  EXPECT_EQ(status_for(m), (TrayStatus{"Ready", 0, std::nullopt}));
  EXPECT_EQ(tooltip_for(m), "Dravo");
  EXPECT_EQ(icon_for(m), TrayIcon::Plain);
  EXPECT_EQ(menu_texts(m),
            (std::vector<std::string>{"Ready", "Open Dravo", "-", "Record meeting", "-", "Settings…", "Quit Dravo"}));
}

TEST(TrayModel, TheMeetingsPhasesShowTheirLineAndEntries) {
  struct Case {
    MeetingTrayStatus status;
    std::optional<std::string> note;
    TrayStatus line;
    std::string tooltip;
    std::vector<std::string> meeting_entries;  // between the first and the last separator
  };
  const Case cases[] = {
      {MeetingTrayStatus::recording(5'000), {}, {"Recording · 00:05", 1, NavTarget::MeetingsRecorder},
       "Dravo · Recording 00:05", {"Pause meeting", "Stop recording"}},
      {MeetingTrayStatus::recording(3'723'000), {}, {"Recording · 1:02:03", 1, NavTarget::MeetingsRecorder},
       "Dravo · Recording 1:02:03", {"Pause meeting", "Stop recording"}},
      {MeetingTrayStatus::recording(723'000), "Can't hear the call",
       {"Recording · 12:03 · Can't hear the call", 1, NavTarget::MeetingsRecorder}, "Dravo · Recording 12:03",
       {"Pause meeting", "Stop recording"}},
      {MeetingTrayStatus::paused(65'000), {}, {"Paused · 01:05", 0, NavTarget::MeetingsRecorder}, "Dravo",
       {"Resume meeting", "Stop recording"}},
      {MeetingTrayStatus::finishing(40), {}, {"Writing notes · 40%", 0, NavTarget::MeetingsRecorder}, "Dravo",
       {"Record meeting"}},
      {MeetingTrayStatus::finishing(std::nullopt), {}, {"Writing notes…", 0, NavTarget::MeetingsRecorder}, "Dravo",
       {"Record meeting"}},
  };
  for (const Case& c : cases) {
    TrayModel m;
    set_meeting(m, c.status);
    m.meeting_note = c.note;
    EXPECT_EQ(status_for(m), c.line) << c.line.text;
    EXPECT_EQ(tooltip_for(m), c.tooltip) << c.line.text;
    EXPECT_EQ(icon_for(m), c.status.kind == MeetingTrayStatus::Kind::Recording ? TrayIcon::Recording : TrayIcon::Plain);
    std::vector<std::string> texts = menu_texts(m);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.end() - 3), c.meeting_entries) << c.line.text;
  }
}

TEST(TrayModel, LeavingTheRecordingClearsTheNote) {
  TrayModel m;
  set_meeting(m, MeetingTrayStatus::recording(1'000));
  m.meeting_note = "Can't hear the call";
  set_meeting(m, MeetingTrayStatus::paused(2'000));
  EXPECT_EQ(m.meeting_note, std::optional<std::string>("Can't hear the call"));
  set_meeting(m, MeetingTrayStatus::finishing(std::nullopt));
  EXPECT_EQ(m.meeting_note, std::nullopt);
}

TEST(TrayModel, AnIdleModelShowsScheduleNeedsYouAndUpdate) {
  TrayModel m;
  m.schedule_line = "14:00 Planning";
  m.needs_you = lifecycle::TrayNote{"Allow the microphone", NavTarget::SettingsPrivacy};
  m.update_label = "2.11";
  EXPECT_EQ(status_for(m), (TrayStatus{"14:00 Planning", 0, NavTarget::MeetingsRecorder}));
  EXPECT_EQ(tooltip_for(m), "Dravo · Needs you");
  EXPECT_EQ(icon_for(m), TrayIcon::Attention);
  EXPECT_EQ(menu_texts(m), (std::vector<std::string>{"14:00 Planning", "Open Dravo", "-", "Record meeting",
                                                     "Cancel scheduled recording", "-", "Update to Dravo 2.11…", "-",
                                                     "Settings…", "Quit Dravo"}));
  TrayModel update_only;
  update_only.update_label = "2.11";
  EXPECT_EQ(status_for(update_only), (TrayStatus{"Update ready", 2, NavTarget::SettingsAbout}));
  EXPECT_EQ(tooltip_for(update_only), "Dravo · Update ready");
}

TEST(TrayIcons, TheBadgeSitsInTheTopRightCorner) {
  const uint32_t w = 20;
  std::vector<uint8_t> clear(w * w * 4, 0);
  const std::vector<uint8_t> badged = with_dot(clear, w, w, kRecordingColour);
  auto pixel = [&](uint32_t row, uint32_t col) {
    const uint8_t* p = &badged[(row * w + col) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The badge's centre is at (W - 0.2 W, 0.2 W) = (16, 4).
  EXPECT_EQ(pixel(3, 15), (std::vector<int>{214, 75, 46, 255}));
  EXPECT_EQ(pixel(3, 19), (std::vector<int>{20, 22, 25, 246}));  // the ring alone, 0.96 covered
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(19, 19), (std::vector<int>{0, 0, 0, 0}));
  // A length that does not match the size leaves the picture as it was.
  const std::vector<uint8_t> short_one(w * w * 4 - 1, 7);
  EXPECT_EQ(with_dot(short_one, w, w, kRecordingColour), short_one);
  EXPECT_EQ(with_dot(clear, 0, w, kRecordingColour), clear);
}

TEST(TrayActions, EachEntryCallsItsAction) {
  std::vector<std::string> chosen;
  TrayActions a;
  a.open = [&](std::optional<NavTarget> page) { chosen.push_back(page ? std::string(shell::page_id(*page)) : "open"); };
  a.record = [&] { chosen.push_back("record"); };
  a.stop = [&] { chosen.push_back("stop"); };
  a.quit = [&] { chosen.push_back("quit"); };
  TrayModel idle, recording;
  set_meeting(recording, MeetingTrayStatus::recording(0));
  perform(a, ItemId::Status, idle);  // "Ready" opens nothing
  perform(a, ItemId::Status, recording);
  perform(a, ItemId::Open, idle);
  perform(a, ItemId::Record, idle);
  perform(a, ItemId::PauseResume, recording);  // no action given: nothing
  perform(a, ItemId::Stop, recording);
  perform(a, ItemId::Settings, idle);
  perform(a, ItemId::Quit, idle);
  EXPECT_EQ(chosen, (std::vector<std::string>{std::string(shell::page_id(NavTarget::MeetingsRecorder)), "open",
                                              "record", "stop", std::string(shell::page_id(NavTarget::SettingsGeneral)),
                                              "quit"}));
}

}  // namespace
}  // namespace dravo::app::tray
