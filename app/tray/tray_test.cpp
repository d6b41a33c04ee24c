/*
 * Tests the tray from the stored picture up to the user's choices. The picture tests decode the
 * embedded image, draw badges and dots, and compare single pixels or scaled copies. The model
 * tests set fields on a TrayModel and read back the status line, tooltip, icon and menu. The view
 * tests drive a TrayView through a RecordingLayer, which turns layer calls into strings, so both
 * the changes and their order are checked. The action tests put closures in TrayActions, or a
 * FakeShell in an Application, and look at what was called.
 */
#include "app/tray/tray.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/base/application.h"
#include "app/shell/fake_shell.h"
#include "app/tray/tray_actions.h"
#include "app/tray/tray_view.h"
#include "core/base/log_capture.h"

namespace dravo::app::tray {
namespace {

TEST(TrayImage, TheStoredImageDecodesAtItsSize) {
  auto image = decode_tray_image(embedded_tray_image());
  ASSERT_TRUE(image) << image.error();
  // The panel-size test below passes one width for both sides, so it depends on the picture being
  // square.
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 64);
}

// The picture as a panel shows it at n x n: each pixel the average of the area it
// covers (alpha-weighted), as GdkPixbuf's bilinear reduction gives.
std::vector<uint8_t> scaled(const std::vector<uint8_t>& rgba, uint32_t from, uint32_t n) {
  // Four zero bytes per pixel, so a target pixel that covers nothing but clear source pixels stays
  // 0, 0, 0, 0.
  std::vector<uint8_t> out(size_t{n} * n * 4, 0);
  // Source pixels per target pixel along one side: 64 to 16 gives 4, while 64 to 22 gives about
  // 2.91, so the edge of a target pixel can cut through a source pixel.
  const double k = double(from) / n;
  // The length two spans share, or 0 when they do not meet. At 22 px, target row 0 spans 0 to 2.91
  // and so takes 0.91 of source row 2.
  auto overlap = [](double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
  };
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      double sum[4] = {};
      // Visits the source rows the target row touches: at 22 px, row 1 spans 2.91 to 5.82 and
      // visits rows 2 to 5. The min with `from` keeps a product that rounds slightly past the end
      // from reading beyond the picture.
      for (auto y = uint32_t(i * k); y < std::min(from, uint32_t(std::ceil((i + 1) * k))); ++y)
        for (auto x = uint32_t(j * k); x < std::min(from, uint32_t(std::ceil((j + 1) * k))); ++x) {
          const uint8_t* p = &rgba[(size_t{y} * from + x) * 4];
          // The weight is the covered area times the opacity. A source pixel covered by half, with
          // alpha 128, weighs 0.5 × 128 / 255, about 0.25.
          const double a = overlap(i * k, (i + 1) * k, y, y + 1) * overlap(j * k, (j + 1) * k, x, x + 1) * p[3] / 255;
          for (int c = 0; c < 3; ++c) sum[c] += a * p[c];
          sum[3] += a;
        }
      uint8_t* q = &out[(size_t{i} * n + j) * 4];
      // k × k is the area of the target pixel, so this is its average opacity. At 32 px (k = 2),
      // one opaque and three clear source pixels give 1 / 4 × 255 = 63.75, stored as 64.
      q[3] = uint8_t(std::lround(sum[3] / (k * k) * 255));
      // Dividing by the summed weights takes the alpha back out, so clear neighbours do not darken
      // the colour. The test on sum[3] avoids a division by zero where everything covered is
      // clear.
      for (int c = 0; c < 3 && sum[3] > 0; ++c) q[c] = uint8_t(std::lround(sum[c] / sum[3]));
    }
  return out;
}

// The badge takes the top-right corner of the picture; the mark's stem, which tells its
// "d" from an "a", stays clear of it at every size a panel shows the icon at: no pixel
// of the mark changes when the badged picture is shown instead of the plain one.
TEST(TrayImage, TheBadgeLeavesTheMarkAndItsStemUntouchedAtPanelSizes) {
  auto image = decode_tray_image(embedded_tray_image());
  ASSERT_TRUE(image) << image.error();
  // `scaled` indexes the bytes without a bounds check, so a wrong length has to end the test here.
  ASSERT_EQ(image->rgba.size(), size_t(image->width) * image->height * 4);
  const auto w = uint32_t(image->width);
  for (const Rgb colour : {kRecordingColour, kAttentionColour}) {
    // The badge is drawn at full size and scaled afterwards, so one that ends close to the mark
    // can still bleed into a shared pixel: at 16 px each pixel covers 4 × 4 source pixels.
    const std::vector<uint8_t> badged = with_dot(image->rgba, w, w, colour);
    for (const uint32_t n : {16u, 22u, 24u, 32u, 64u}) {
      const std::vector<uint8_t> plain = scaled(image->rgba, w, n), shown = scaled(badged, w, n);
      size_t touched = 0, stem = 0;
      std::string first;
      for (uint32_t row = 0; row < n; ++row)
        for (uint32_t col = 0; col < n; ++col) {
          const size_t at = (size_t{row} * n + col) * 4;
          // Fully clear pixels are not part of the mark, and there the badge is free to change the
          // picture.
          if (plain[at + 3] == 0) continue;
          // Counts the solid pixels in the top quarter: rows 0 to 3 at 16 px, rows 0 to 4 at 22
          // px, as 22 / 4 is 5 in integers. Without this count an empty picture would pass the
          // check on touched pixels.
          if (row < n / 4 && plain[at + 3] >= 128) ++stem;
          if (std::equal(&plain[at], &plain[at + 4], &shown[at])) continue;
          if (touched++ == 0) first = fmt::format("row {}, column {}", row, col);
        }
      EXPECT_EQ(touched, 0u) << n << " px: the badge reaches the mark, first at " << first;
      EXPECT_GT(stem, 0u) << n << " px: the mark shows no stem in the top quarter";
    }
  }
}

TEST(TrayImage, BytesThatAreNoImageGiveTheDecodersError) {
  // Covers empty input as well as bytes that are plain text.
  const std::vector<uint8_t> cases[] = {{}, {'n', 'o', 't', ' ', 'p', 'n', 'g'}};
  for (const auto& bytes : cases) {
    auto image = decode_tray_image(bytes);
    ASSERT_FALSE(image);
    // install_tray prints this text, so an empty one would leave its message without a reason.
    EXPECT_FALSE(image.error().empty());
  }
}

using meeting::MeetingTrayStatus;
using shell::NavTarget;

// The menu as it reads from top to bottom, with "-" for a separator; text_for is asked about the
// other entries only.
std::vector<std::string> menu_texts(const TrayModel& m) {
  std::vector<std::string> out;
  for (ItemId id : items_for(m)) out.push_back(is_separator(id) ? "-" : text_for(id, m));
  return out;
}

TEST(TrayModel, TheInitialModelIsReadyWithTheRecordEntry) {
  const TrayModel m;
  // The fields are the text, the tone of the dot and the page a click opens; nullopt means the
  // line opens nothing.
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
  // Times are in milliseconds: 723'000 is 12 × 60 + 3 seconds and reads 12:03, and 3'723'000 is
  // 3,600 + 2 × 60 + 3 seconds and reads 1:02:03, with an hour field the shorter times lack. The
  // note joins the status line but stays out of the tooltip.
  const Case cases[] = {
      {MeetingTrayStatus::recording(5'000),
       {},
       {"Recording · 00:05", 1, NavTarget::MeetingsRecorder},
       "Dravo · Recording 00:05",
       {"Pause meeting", "Stop recording"}},
      {MeetingTrayStatus::recording(3'723'000),
       {},
       {"Recording · 1:02:03", 1, NavTarget::MeetingsRecorder},
       "Dravo · Recording 1:02:03",
       {"Pause meeting", "Stop recording"}},
      {MeetingTrayStatus::recording(723'000),
       "Can't hear the call",
       {"Recording · 12:03 · Can't hear the call", 1, NavTarget::MeetingsRecorder},
       "Dravo · Recording 12:03",
       {"Pause meeting", "Stop recording"}},
      {MeetingTrayStatus::paused(65'000),
       {},
       {"Paused · 01:05", 0, NavTarget::MeetingsRecorder},
       "Dravo",
       {"Resume meeting", "Stop recording"}},
      {MeetingTrayStatus::finishing(40),
       {},
       {"Writing notes · 40%", 0, NavTarget::MeetingsRecorder},
       "Dravo",
       {"Record meeting"}},
      {MeetingTrayStatus::finishing(std::nullopt),
       {},
       {"Writing notes…", 0, NavTarget::MeetingsRecorder},
       "Dravo",
       {"Record meeting"}},
  };
  for (const Case& c : cases) {
    TrayModel m;
    // set_meeting can drop a note, so the note is set after it.
    set_meeting(m, c.status);
    m.meeting_note = c.note;
    EXPECT_EQ(status_for(m), c.line) << c.line.text;
    EXPECT_EQ(tooltip_for(m), c.tooltip) << c.line.text;
    // Of the phases in the table only recording has an icon of its own; paused and finishing go
    // back to the plain one.
    EXPECT_EQ(icon_for(m), c.status.kind == MeetingTrayStatus::Kind::Recording ? TrayIcon::Recording : TrayIcon::Plain);
    std::vector<std::string> texts = menu_texts(m);
    // Cuts off the status line, Open and the first separator in front, and the last separator,
    // Settings and Quit behind. These models have no schedule and no update, so what remains is
    // the meeting's entries.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 3, texts.end() - 3), c.meeting_entries) << c.line.text;
  }
}

TEST(TrayModel, LeavingTheRecordingClearsTheNote) {
  TrayModel m;
  set_meeting(m, MeetingTrayStatus::recording(1'000));
  m.meeting_note = "Can't hear the call";
  set_meeting(m, MeetingTrayStatus::paused(2'000));
  // A paused meeting is still under way, so its note survives the pause.
  EXPECT_EQ(m.meeting_note, std::optional<std::string>("Can't hear the call"));
  set_meeting(m, MeetingTrayStatus::finishing(std::nullopt));
  // Nothing in the test resets the note after the pause, so it is set_meeting itself that clears
  // it on the way to finishing.
  EXPECT_EQ(m.meeting_note, std::nullopt);
}

TEST(TrayModel, AnIdleModelShowsScheduleNeedsYouAndUpdate) {
  TrayModel m;
  m.schedule_line = "14:00 Planning";
  m.needs_you = TrayNote{"Allow the microphone", NavTarget::SettingsPrivacy};
  m.update_label = "2.11";
  // All three hints are set at once to show which wins: the schedule takes the status line,
  // needs_you takes the tooltip and the icon, and the update is left with its menu entry.
  EXPECT_EQ(status_for(m), (TrayStatus{"14:00 Planning", 0, NavTarget::MeetingsRecorder}));
  EXPECT_EQ(tooltip_for(m), "Dravo · Needs you");
  EXPECT_EQ(icon_for(m), TrayIcon::Attention);
  // The cancel entry joins the block of the Record entry, while the update brings a separator of
  // its own, so the menu grows from seven rows to ten.
  EXPECT_EQ(menu_texts(m), (std::vector<std::string>{"14:00 Planning", "Open Dravo", "-", "Record meeting",
                                                     "Cancel scheduled recording", "-", "Update to Dravo 2.11…", "-",
                                                     "Settings…", "Quit Dravo"}));
  // With no schedule and nothing that needs the user, the update reaches the status line and the
  // tooltip too, with tone 2 for the attention dot.
  TrayModel update_only;
  update_only.update_label = "2.11";
  EXPECT_EQ(status_for(update_only), (TrayStatus{"Update ready", 2, NavTarget::SettingsAbout}));
  EXPECT_EQ(tooltip_for(update_only), "Dravo · Update ready");
}

TEST(TrayIcons, TheBadgeSitsInTheTopRightCorner) {
  const uint32_t w = 20;
  std::vector<uint8_t> clear(w * w * 4, 0);
  const std::vector<uint8_t> badged = with_dot(clear, w, w, kRecordingColour);
  // Takes the row before the column, and widens the bytes to int so that a failure prints numbers.
  auto pixel = [&](uint32_t row, uint32_t col) {
    const uint8_t* p = &badged[(row * w + col) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The badge's centre is at (W - 0.2 W, 0.2 W) = (16, 4).
  EXPECT_EQ(pixel(3, 15), (std::vector<int>{214, 75, 46, 255}));
  // Distances run from pixel centres: (19.5, 3.5) lies 3.54 from (16, 4). The picture below is
  // clear, so the ring's colour stays unmixed and the partial cover shows in the alpha alone, 246
  // of 255.
  EXPECT_EQ(pixel(3, 19), (std::vector<int>{20, 22, 25, 246}));  // the ring alone, 0.96 covered
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(19, 19), (std::vector<int>{0, 0, 0, 0}));
  // A length that does not match the size leaves the picture as it was.
  const std::vector<uint8_t> short_one(w * w * 4 - 1, 7);
  // The size calls for 20 × 20 × 4 = 1,600 bytes and this buffer holds 1,599, so drawing by the
  // stated size could run past its end.
  EXPECT_EQ(with_dot(short_one, w, w, kRecordingColour), short_one);
  // A width of 0 calls for 0 bytes against the 1,600 given, which is a mismatch in the other
  // direction.
  EXPECT_EQ(with_dot(clear, 0, w, kRecordingColour), clear);
}

TEST(TrayIcons, TheStatusDotIsADiscOfRadiusThreeTenths) {
  const std::vector<uint8_t> dot = dot_image(kAttentionColour, kDotSize);
  // Has to hold before the pixels are read, as the lambda below indexes without a bounds check.
  ASSERT_EQ(dot.size(), size_t{kDotSize} * kDotSize * 4);
  auto pixel = [&](uint32_t row, uint32_t col) {
    const uint8_t* p = &dot[(row * kDotSize + col) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Radius 9.6 about (16, 16).
  EXPECT_EQ(pixel(15, 15), (std::vector<int>{123, 196, 154, 255}));
  EXPECT_EQ(pixel(16, 24), (std::vector<int>{123, 196, 154, 255}));  // centre 8.51 away
  // The values fit a cover of radius + 0.5 - distance, held between 0 and 1: 9.6 + 0.5 - 9.513 =
  // 0.587, and 0.587 × 255 rounds to 150. One column further on the result is negative, so the
  // pixel is clear.
  EXPECT_EQ(pixel(16, 25), (std::vector<int>{123, 196, 154, 150}));  // 9.51 away: 0.59 covered
  EXPECT_EQ(pixel(16, 26), (std::vector<int>{0, 0, 0, 0}));          // 10.51 away
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
}

// Every change the view makes, in order; `fail` names the changes that fail.
struct RecordingLayer : TrayLayer {
  // One string per change, its first word the kind, as in "insert pause@3".
  std::vector<std::string> calls;
  // Each entry makes one later call of that kind fail and is then used up.
  std::vector<std::string> fail;
  // The answer has_icon gives; a test sets it to false to act as a desktop without a panel icon.
  bool icon = true;

  static std::string name(ItemId id) {
    // Indexed by the numeric value of ItemId, so the order has to follow the enum, and an entry
    // added or moved there needs the same change here. A separator is named after its index:
    // "sep7" is entry 7.
    static const char* const names[] = {"status",           "open", "sep2",   "start", "pause",    "stop",
                                        "cancel_scheduled", "sep7", "update", "sep9",  "settings", "quit"};
    return names[static_cast<size_t>(id)];
  }
  Status<std::string> record(std::string call) {
    // Noted before the failure check, so a refused call is in the list too.
    calls.push_back(call);
    const std::string kind = call.substr(0, call.find(' '));
    if (std::find(fail.begin(), fail.end(), kind) == fail.end()) return {};
    // Only the first match goes, so naming a kind twice fails two calls. Once its entries are used
    // up the kind succeeds again, which lets a test watch the retry.
    fail.erase(std::find(fail.begin(), fail.end(), kind));
    return Err("refused " + call);
  }
  // Hands over the calls and leaves the list empty, so an expectation covers only what happened
  // since the last one.
  std::vector<std::string> taken() { return std::exchange(calls, {}); }

  Status<std::string> insert(ItemId id, size_t at) override {
    return record(fmt::format("insert {}@{}", name(id), at));
  }
  Status<std::string> remove(ItemId id) override { return record("remove " + name(id)); }
  Status<std::string> set_text(ItemId id, const std::string& text) override {
    return record(fmt::format("text {}={}", name(id), text));
  }
  // The status line has a kind of its own, "line", which tells it apart from set_text on an
  // ordinary entry.
  Status<std::string> set_status_text(const std::string& text) override { return record("line " + text); }
  Status<std::string> set_status_enabled(bool enabled) override { return record(fmt::format("enabled {}", enabled)); }
  // fmt prints a uint8_t as a number, so tone 1 reads "dot 1".
  Status<std::string> set_status_dot(uint8_t tone) override { return record(fmt::format("dot {}", tone)); }
  bool has_icon() const override { return icon; }
  Status<std::string> set_icon(TrayIcon i) override {
    // Indexed by the value of TrayIcon, so it has to keep that enum's order.
    static const char* const names[] = {"plain", "recording", "attention"};
    return record(std::string("icon ") + names[static_cast<size_t>(i)]);
  }
  Status<std::string> set_tooltip(const std::string& text) override { return record("tooltip " + text); }
};

TrayModel with_meeting(MeetingTrayStatus status) {
  TrayModel m;
  set_meeting(m, status);
  return m;
}

TEST(TrayView, AtStartTheMenuIsReadyWithTheRecordEntry) {
  RecordingLayer layer;
  TrayView view(layer);
  // An entry gets its text before it goes into the menu, separators get none, and the status line
  // is filled last through its own three calls. Those come although the old and the new model are
  // equal, because the line was only just inserted. The constructor sends no icon or tooltip.
  EXPECT_EQ(layer.taken(),
            (std::vector<std::string>{"insert status@0", "text open=Open Dravo", "insert open@1", "insert sep2@2",
                                      "text start=Record meeting", "insert start@3", "insert sep9@4",
                                      "text settings=Settings…", "insert settings@5", "text quit=Quit Dravo",
                                      "insert quit@6", "line Ready", "enabled false", "dot 0"}));
  EXPECT_EQ(view.model(), TrayModel{});
}

TEST(TrayView, EachChangeSetsOnlyWhatDiffers) {
  struct Step {
    const char* what;
    TrayModel model;
    std::vector<std::string> calls;
  };
  TrayModel update_ready;
  update_ready.update_label = "2.11";
  TrayModel scheduled;
  scheduled.schedule_line = "14:00 Planning";
  // Each step starts from the menu the one before it left. From paused to finishing, "enabled" and
  // "dot" do not recur, as the line keeps a target and its tone stays 0. Positions count the rows
  // already in place: with Record at 3, the update's separator goes in at 4 and its entry at 5,
  // which pushes the last separator from 4 to 6.
  const Step steps[] = {
      {"a meeting starts",
       with_meeting(MeetingTrayStatus::recording(0)),
       {"remove start", "text pause=Pause meeting", "insert pause@3", "text stop=Stop recording", "insert stop@4",
        "line Recording · 00:00", "enabled true", "dot 1", "icon recording", "tooltip Dravo · Recording 00:00"}},
      {"a tick",
       with_meeting(MeetingTrayStatus::recording(5'000)),
       {"line Recording · 00:05", "tooltip Dravo · Recording 00:05"}},
      {"a pause",
       with_meeting(MeetingTrayStatus::paused(6'000)),
       {"text pause=Resume meeting", "line Paused · 00:06", "dot 0", "icon plain", "tooltip Dravo"}},
      {"the notes",
       with_meeting(MeetingTrayStatus::finishing(40)),
       {"remove pause", "remove stop", "text start=Record meeting", "insert start@3", "line Writing notes · 40%"}},
      {"idle again", TrayModel{}, {"line Ready", "enabled false"}},
      {"an update is ready",
       update_ready,
       {"insert sep7@4", "text update=Update to Dravo 2.11…", "insert update@5", "line Update ready", "enabled true",
        "dot 2", "icon attention", "tooltip Dravo · Update ready"}},
      {"the update goes, a recording is scheduled",
       scheduled,
       {"remove sep7", "remove update", "text cancel_scheduled=Cancel scheduled recording", "insert cancel_scheduled@4",
        "line 14:00 Planning", "dot 0", "icon plain", "tooltip Dravo"}},
  };
  // One view serves the whole table, so moving or dropping a step changes what the next one should
  // expect.
  RecordingLayer layer;
  TrayView view(layer);
  // Drops the constructor's calls, which the test above covers.
  layer.taken();
  for (const Step& s : steps) {
    view.apply(s.model);
    EXPECT_EQ(layer.taken(), s.calls) << s.what;
    EXPECT_EQ(view.model(), s.model) << s.what;
  }
  // The last model has a schedule and no update, so the update's entry and its separator are gone
  // again.
  EXPECT_EQ(view.shown(),
            (std::vector<ItemId>{ItemId::Status, ItemId::Open, ItemId::Separator1, ItemId::Record,
                                 ItemId::CancelScheduled, ItemId::Separator3, ItemId::Settings, ItemId::Quit}));
}

TEST(TrayView, AFailedChangeIsLoggedAndTriedAgainByTheNextApply) {
  RecordingLayer layer;
  TrayView view(layer);
  layer.taken();
  // One refusal of each kind. The first insert of the coming apply is the pause entry at position
  // 3, so that one fails and the stop entry after it goes in normally.
  layer.fail = {"icon", "tooltip", "insert"};
  // The capture has to exist before the apply whose warnings it collects.
  log::ScopedCapture sink;
  view.apply(with_meeting(MeetingTrayStatus::recording(0)));
  EXPECT_EQ(sink->events_with("could not insert a tray item").size(), 1u);
  EXPECT_EQ(sink->events_with("could not insert a tray item")[0].field("at"), "3");
  EXPECT_EQ(sink->events_with("could not set the tray icon").size(), 1u);
  EXPECT_EQ(sink->events_with("could not set the tray tooltip").size(), 1u);
  // Goes over all captured events, so an extra message at another level or target fails the test
  // too.
  for (const auto& e : sink->events()) {
    EXPECT_EQ(e.level, log::Level::Warn) << e.line;
    EXPECT_EQ(e.target, "dravo_app::tray") << e.line;
  }
  layer.taken();
  // The failed entry counts as shown; the icon and tooltip are set again.
  view.apply(with_meeting(MeetingTrayStatus::recording(0)));
  // The model is unchanged, so the menu gets no calls and the refused insert is not repeated. The
  // applied icon and tooltip still hold their old values, which is why those two are sent again.
  EXPECT_EQ(layer.taken(), (std::vector<std::string>{"icon recording", "tooltip Dravo · Recording 00:00"}));
  // Without a panel icon the menu is still kept in step.
  layer.icon = false;
  // Going idle would turn the icon plain and the tooltip to "Dravo", so the lack of both calls
  // below is owed to has_icon.
  view.apply(TrayModel{});
  const std::vector<std::string> calls = layer.taken();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("icon") || c.starts_with("tooltip"); }),
            0);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "insert start@3"), calls.end());
}

TEST(TrayActions, TheAppMenuItemRecordsWhileIdleAndStopsALiveMeeting) {
  struct Case {
    MeetingTrayStatus status;
    const char* chosen;
  };
  // A paused meeting still counts as live and is stopped, while one that is finishing already
  // leaves room for a new recording.
  const Case cases[] = {
      {MeetingTrayStatus::idle(), "record"},
      {MeetingTrayStatus::recording(1'000), "stop"},
      {MeetingTrayStatus::paused(1'000), "stop"},
      {MeetingTrayStatus::finishing(std::nullopt), "record"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> chosen;
    TrayActions a;
    a.record = [&] { chosen.push_back("record"); };
    // Given so that a wrong choice would show up in the list; no case expects it.
    a.pause_or_resume = [&] { chosen.push_back("pause"); };
    a.stop = [&] { chosen.push_back("stop"); };
    EXPECT_TRUE(on_app_meeting(a, with_meeting(c.status))) << c.chosen;
    EXPECT_EQ(chosen, std::vector<std::string>{c.chosen});
  }
}

TEST(TrayActions, TheUpdateEntryShowsTheWindowThenAsksForWhatsNew) {
  struct Case {
    const char* failing;  // the shell's step that fails, if any
    bool visible;
    std::vector<std::pair<std::string, std::string>> events;
    const char* warning;
  };
  // The failures reveal the order of the steps: when the window cannot be shown no event is sent,
  // and when the event cannot be sent the window stays visible.
  const Case cases[] = {
      {"", true, {{"whats-new-open", "null"}}, nullptr},
      {"show", false, {}, "What's new could not open Dravo"},
      {"emit", true, {}, "What's new could not be asked to open"},
  };
  for (const Case& c : cases) {
    shell::FakeShell shell;
    if (*c.failing) shell.fail.insert(c.failing);
    Application app;
    // The application points at a local, which outlives it because it is declared first.
    app.shell = &shell;
    log::ScopedCapture sink;
    open_whats_new(app);
    EXPECT_EQ(shell.main().visible, c.visible) << c.failing;
    EXPECT_EQ(shell.events, c.events) << c.failing;
    if (c.warning) {
      ASSERT_EQ(sink->events_with(c.warning).size(), 1u) << c.failing;
      EXPECT_EQ(sink->events_with(c.warning)[0].target, "dravo_app::updater");
    }
  }
}

TEST(TrayActions, EachEntryCallsItsAction) {
  std::vector<std::string> chosen;
  TrayActions a;
  // Writes the page's id, or "open" when no page is given, so the two ways of calling it can be
  // told apart.
  a.open = [&](std::optional<NavTarget> page) { chosen.push_back(page ? std::string(shell::page_id(*page)) : "open"); };
  a.record = [&] { chosen.push_back("record"); };
  a.stop = [&] { chosen.push_back("stop"); };
  a.quit = [&] { chosen.push_back("quit"); };
  a.update = [&] { chosen.push_back("update"); };
  TrayModel idle, recording;
  set_meeting(recording, MeetingTrayStatus::recording(0));
  perform(a, ItemId::Status, idle);  // "Ready" opens nothing
  perform(a, ItemId::Status, recording);
  perform(a, ItemId::Open, idle);
  perform(a, ItemId::Record, idle);
  // pause_or_resume is left empty above, and calling an empty std::function throws, so `perform`
  // has to check before it calls.
  perform(a, ItemId::PauseResume, recording);  // no action given: nothing
  perform(a, ItemId::Stop, recording);
  perform(a, ItemId::Settings, idle);
  perform(a, ItemId::Quit, idle);
  TrayModel update_ready;
  update_ready.update_label = "2.11";
  // The same entry now leads to another page, as the target of the status line comes from the
  // model passed in.
  perform(a, ItemId::Status, update_ready);
  perform(a, ItemId::Update, update_ready);
  // Ten calls give eight records: the idle status line and the pause entry add nothing.
  EXPECT_EQ(chosen,
            (std::vector<std::string>{std::string(shell::page_id(NavTarget::MeetingsRecorder)), "open", "record",
                                      "stop", std::string(shell::page_id(NavTarget::SettingsGeneral)), "quit",
                                      std::string(shell::page_id(NavTarget::SettingsAbout)), "update"}));
}

}  // namespace
}  // namespace dravo::app::tray
