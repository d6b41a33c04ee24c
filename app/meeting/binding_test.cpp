/*
 * Drives the meeting shortcut through a fake shortcut layer, a fake meeting control and a fake
 * notifier, with an AppState in a temporary folder for the stored settings. The tests press and
 * release chords on the fake layer or register a stored one, then compare the fakes' counters,
 * notices and captured log events.
 */
#include "app/meeting/binding.h"

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "app/state/test_app_state.h"

namespace dravo::app::meeting {
namespace {

namespace hk = dravo::hotkey;

// Dereferences without a check, so the text must be a shortcut that parses.
hk::Chord chord(std::string_view text) { return *hk::parse_shortcut(text); }

struct Meetings : MeetingControl {
  bool live() override { return is_live; }
  Status<std::string> start_from_shortcut() override {
    // Counted before the refusal check, so refused starts are in the total too.
    ++starts;
    if (refusal) return Err(*refusal);
    is_live = true;
    return {};
  }
  void stop_by_user() override {
    ++stops;
    is_live = false;
  }
  void emit_refusal(const std::string& r) override { refusals.push_back(r); }
  bool is_live = false;
  int starts = 0, stops = 0;
  std::optional<std::string> refusal;
  std::vector<std::string> refusals;
};

struct Notices : hk::Notifier {
  void emit_notification(hk::Notice n) override { shown.push_back(std::move(n)); }
  std::vector<hk::Notice> shown;
};

class MeetingBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = init_test_app_state(root_);
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    ctx_.app = app_.get();
    ctx_.shortcuts = shortcuts_;
    // Reads the member at each press. The registered closure keeps a copy of ctx_, so this is how
    // a test that sets meetings_ to null still changes what the chord sees.
    ctx_.meetings = [this] { return meetings_; };
    ctx_.notifier = notices_;
  }
  // Declared before app_, so the folder is made first and removed after the AppState that uses it.
  config::testing::ScopedTestDir dir_{"dravo-meeting-binding-"};
  std::filesystem::path root_ = dir_.path();
  std::unique_ptr<AppState> app_;
  std::shared_ptr<hk::FakeGlobalShortcuts> shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
  std::shared_ptr<Meetings> meetings_ = std::make_shared<Meetings>();
  std::shared_ptr<Notices> notices_ = std::make_shared<Notices>();
  MeetingBindingContext ctx_;
  MeetingBinding binding_;
};

TEST_F(MeetingBindingTest, PressTogglesAndReleaseIsIgnored) {
  ASSERT_TRUE(binding_.register_chord(ctx_, chord("alt+shift+KeyM")));
  const hk::Chord c = chord("alt+shift+KeyM");
  shortcuts_->press(c);
  shortcuts_->release(c);
  EXPECT_TRUE(meetings_->is_live);
  // The first press made the fake live, so this one stops it; the release between them changed
  // neither count.
  shortcuts_->press(c);
  EXPECT_EQ(meetings_->stops, 1);
  EXPECT_EQ(meetings_->starts, 1);

  // The fake is stopped again, so the third press takes the start path and meets this refusal.
  meetings_->refusal = "Finish the dictation first.";
  log::ScopedCapture logs;
  shortcuts_->press(c);
  ASSERT_EQ(notices_->shown.size(), 1u);
  EXPECT_EQ(notices_->shown[0], (hk::Notice{"", "Dravo: the meeting didn't start", "Finish the dictation first.",
                                            hk::click::kMeetingsRecorder, "meeting-start-refused"}));
  EXPECT_EQ(meetings_->refusals, std::vector<std::string>{"Finish the dictation first."});
  EXPECT_TRUE(logs->contains_message("the meeting shortcut was pressed but there is nothing to toggle"));

  meetings_ = nullptr;
  logs->clear();
  shortcuts_->press(c);
  ASSERT_EQ(logs->events().size(), 1u);
  EXPECT_EQ(logs->events()[0].field("err"), "\"Meetings are not available this session.\"");
}

TEST_F(MeetingBindingTest, RegisteringMovesTheChordOnce) {
  ASSERT_TRUE(binding_.register_chord(ctx_, chord("alt+shift+KeyM")));
  // Set after the first registration, so a repeat that reached the layer would fail here instead
  // of succeeding.
  shortcuts_->refuse(chord("alt+shift+KeyM"), "should not be asked again");
  EXPECT_TRUE(binding_.register_chord(ctx_, chord("alt+shift+KeyM")));
  ASSERT_TRUE(binding_.register_chord(ctx_, chord("alt+shift+KeyN")));
  EXPECT_TRUE(shortcuts_->registered(chord("alt+shift+KeyN")));
  EXPECT_FALSE(shortcuts_->registered(chord("alt+shift+KeyM")));

  shortcuts_->refuse(chord("alt+shift+KeyP"), "taken");
  EXPECT_EQ(binding_.register_chord(ctx_, chord("alt+shift+KeyP")).error(),
            "That shortcut could not be registered: taken");
  // KeyN was released before KeyP was tried, so it is not kept as a fallback.
  EXPECT_FALSE(binding_.registered());
}

TEST_F(MeetingBindingTest, PersistedSettingThatCollidesIsLoggedAndLeftOff) {
  ASSERT_TRUE(app_->update_config([](config::AppConfig& c) {
    // This stored text is no usable chord, yet the error expected below names shift+super+Space as
    // the dictation shortcut, so the meeting setting is checked against a chord other than this
    // text. The order of the modifiers does not matter.
    c.dictate_shortcut = "invalid";
    c.meeting_shortcut = "super+shift+Space";
  }));
  log::ScopedCapture logs;
  binding_.register_persisted(ctx_);
  EXPECT_FALSE(binding_.registered());
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "the stored meeting shortcut could not be used; meetings can still be started from the tray");
  EXPECT_EQ(events[0].field("err"),
            "\"shift+super+Space is the dictation shortcut. Change it in Dictation › Settings.\"");

  ASSERT_TRUE(app_->update_config([](config::AppConfig& c) { c.meeting_shortcut = "alt+shift+KeyM"; }));
  binding_.register_persisted(ctx_);
  EXPECT_EQ(binding_.registered(), chord("alt+shift+KeyM"));
}

}  // namespace
}  // namespace dravo::app::meeting
