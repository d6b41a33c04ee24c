/*
 * Runs the binding functions on a real AppState in a temporary directory, with a fake shortcut
 * layer and a fake key tap standing in for the desktop. The fixture writes valid settings first
 * and then puts the dictate, clean-to-Markdown and re-paste bindings in place. A test changes a
 * setting, makes the fake refuse a chord or asks for a rebind, then compares the returned status
 * with the chords the fake holds and the sources kept in the state. Presses on the fake come back
 * as events through the channel made in SetUp, or as a count for re-paste.
 */
#include "app/hotkey/bindings.h"

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"
#include "app/hotkey/startup_bindings.h"
#include "core/hotkey/wayland/command_shortcuts.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "core/hotkey/x11/fake_key_tap.h"
#include "app/state/test_app_state.h"

namespace dravo::app::hotkey {
namespace {

// Dereferences the parse result unchecked, so pass only text that parses; invalid chords belong in
// the settings or in the calls under test.
hk::Chord chord(std::string_view text) { return *hk::parse_shortcut(text); }

// Member order matters: root_ is initialised from dir_, and ctx_ holds a raw pointer to app_, so
// dir_ must come before root_ and app_ before ctx_. Destruction runs in reverse, which ends the
// bindings and the app before the directory object.
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = init_test_app_state(root_);
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    // Must come before the bindings are made: apply_markdown_binding is given no Markdown chord
    // and takes it from these settings.
    configure([](config::AppConfig& c) {
      c.dictate_shortcut = "super+shift+Space";
      c.markdown_enabled = true;
      c.markdown_shortcut = "super+shift+KeyM";
      c.meeting_shortcut = "alt+shift+KeyM";
      c.repaste_shortcut = "super+shift+KeyR";
      c.hold_to_talk_key = config::HoldToTalkKey::RightCtrl;
    });
    // The state keeps the sending end and the test the receiving end, so try_recv shows what a
    // binding or a rebind sent.
    auto [tx, rx] = rt::unbounded_channel<hk::HotkeyEvent>();
    state_.events = tx;
    rx_.emplace(std::move(rx));
    state_.coordinator = std::make_shared<hk::SharedCoordinator>(false);
    ctx_.app = app_.get();
    ctx_.shortcuts = shortcuts_;
    ctx_.taps = taps_->factory();
    // Reads trusted_ at each call, so a test can change the answer after SetUp has run.
    ctx_.hooks.input_trusted = [this] { return trusted_; };
    // Start-up's bindings: dictate at tier 0, clean-to-Markdown, re-paste.
    auto dictate = build_dictate_source(ctx_, true, chord("super+shift+Space"), "super+shift+Space", state_.events);
    ASSERT_TRUE(dictate);
    // build_dictate_source only returns the source; it has to be stored here for a later rebind to
    // find and replace it.
    state_.dictate_source.set(*dictate);
    ASSERT_TRUE(apply_markdown_binding(state_, ctx_, std::nullopt));
    ASSERT_TRUE(set_repaste_binding(state_, ctx_, "super+shift+KeyR", [this] { ++repastes_; }));
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on and is
  // reported as failed.
  void configure(const std::function<void(config::AppConfig&)>& change) { ASSERT_TRUE(app_->update_config(change)); }
  bool registered(std::string_view text) const { return shortcuts_->registered(chord(text)); }

  config::testing::ScopedTestDir dir_{"dravo-bindings-"};
  std::filesystem::path root_ = dir_.path();
  std::unique_ptr<AppState> app_;
  std::shared_ptr<hk::FakeGlobalShortcuts> shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
  std::shared_ptr<hk::FakeKeyTapControl> taps_ = hk::FakeKeyTapControl::create();
  bool trusted_ = true;
  HotkeyState state_;
  std::optional<hk::EventReceiver> rx_;
  BindingContext ctx_;
  int repastes_ = 0;
};

TEST_F(BindingsTest, RefusedRebindsNameTheOtherBindingAndKeepTheOldOne) {
  struct Case {
    const char* what;
    std::function<Status<std::string>()> rebind;
    std::string message;
  };
  // Shared tail of the messages that point to the Dictation page. The meeting case spells out its
  // own because it points to Meetings.
  const std::string dictation = " shortcut. Change it in Dictation › Settings.";
  // Messages show the parsed chord, not the text typed: super+shift+KeyM comes back as
  // shift+super+KeyM. The plain ctrl case collides although the hold key is set to the right Ctrl,
  // since a modifier in a chord names no side.
  std::vector<Case> cases = {
      {"dictate onto clean-to-Markdown", [&] { return rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyM"); },
       "shift+super+KeyM is the clean-to-Markdown" + dictation},
      {"dictate onto re-paste", [&] { return rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyR"); },
       "shift+super+KeyR is the re-paste" + dictation},
      {"dictate onto meeting", [&] { return rebind_dictate_shortcut(state_, ctx_, "alt+shift+KeyM"); },
       "shift+alt+KeyM is the meeting shortcut. Change it in Meetings › Settings."},
      {"dictate onto the hold key", [&] { return rebind_dictate_shortcut(state_, ctx_, "ctrl"); },
       "ctrl is the hold-to-talk" + dictation},
      {"re-paste onto dictate", [&] { return set_repaste_binding(state_, ctx_, "super+shift+Space", {}); },
       "shift+super+Space is the dictation" + dictation},
      {"re-paste onto clean-to-Markdown", [&] { return set_repaste_binding(state_, ctx_, "super+shift+KeyM", {}); },
       "shift+super+KeyM is the clean-to-Markdown" + dictation},
  };
  // Comparing with this source after each refusal shows that the binding was left alone, not
  // dropped and built again.
  auto dictate_before = state_.dictate_source.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.rebind();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(state_.dictate_source.get(), dictate_before);
    EXPECT_TRUE(registered("super+shift+Space"));
    EXPECT_TRUE(registered("super+shift+KeyR"));
    EXPECT_EQ(state_.repaste_chord.get(), "shift+super+KeyR");
    EXPECT_TRUE(state_.markdown_source.get());
  }
  // The refused re-paste calls carried an empty callback, so a count of 1 proves that the callback
  // from SetUp is still the one attached.
  EXPECT_TRUE(shortcuts_->press(chord("super+shift+KeyR")));
  EXPECT_EQ(repastes_, 1);
}

TEST_F(BindingsTest, MeetingShortcutChecksDictateMarkdownAndRepasteInOrder) {
  const std::string page = " shortcut. Change it in Dictation › Settings.";
  // The check is given the app but no HotkeyState, so the settings decide the collision, not the
  // live bindings.
  EXPECT_EQ(parse_and_validate_meeting_shortcut("super+shift+Space", *app_).error(),
            "shift+super+Space is the dictation" + page);
  EXPECT_EQ(parse_and_validate_meeting_shortcut("super+shift+KeyM", *app_).error(),
            "shift+super+KeyM is the clean-to-Markdown" + page);
  EXPECT_EQ(parse_and_validate_meeting_shortcut("super+shift+KeyR", *app_).error(),
            "shift+super+KeyR is the re-paste" + page);
  EXPECT_EQ(parse_and_validate_meeting_shortcut("alt+shift+KeyN", *app_)->display(), "shift+alt+KeyN");
  // An invalid dictate setting means the default chord is the one in use.
  configure([](config::AppConfig& c) { c.dictate_shortcut = "not a chord"; });
  // The setting no longer parses, yet the answer is the same as at first, because the fixture's
  // dictate chord equals the default one.
  EXPECT_EQ(parse_and_validate_meeting_shortcut("super+shift+Space", *app_).error(),
            "shift+super+Space is the dictation" + page);
  // An invalid meeting setting never collides with a dictate rebind.
  configure([](config::AppConfig& c) { c.meeting_shortcut = "nope"; });
  EXPECT_TRUE(reject_if_dictate_rebind_collides_with_meeting(chord("alt+shift+KeyM"), *app_));
}

TEST_F(BindingsTest, DictateRebindMovesTheChordAndReappliesMarkdown) {
  auto markdown_before = state_.markdown_source.get();
  ASSERT_TRUE(rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyD"));
  EXPECT_TRUE(registered("super+shift+KeyD"));
  EXPECT_FALSE(registered("super+shift+Space"));
  EXPECT_TRUE(registered("super+shift+KeyM"));
  // The Markdown chord is unchanged, but its source is a new one: the rebind applied that binding
  // again.
  EXPECT_NE(state_.markdown_source.get(), markdown_before);
  EXPECT_TRUE(shortcuts_->press(chord("super+shift+KeyD")));
  auto event = rx_->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->role, hk::HotkeyRole::Dictate);
  EXPECT_EQ(event->edge, hk::HotkeyEdge::Pressed);
}

TEST_F(BindingsTest, DictateRebindDuringARecordingEndsItFirst) {
  // Feeds the coordinator directly instead of pressing the chord, so the channel is still empty
  // and the first event received below must come from the rebind.
  state_.coordinator->with([](hk::Coordinator& c) {
    c.handle_event({std::nullopt, hk::Clock::now(), hk::HotkeyRole::Dictate, hk::HotkeyEdge::Pressed});
  });
  ASSERT_EQ(state_.coordinator->state(), hk::CoordinatorState::Recording);
  ASSERT_TRUE(rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyD"));
  auto event = rx_->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->edge, hk::HotkeyEdge::Ended);
  EXPECT_FALSE(event->epoch);
}

TEST_F(BindingsTest, FailedDictateRebindRestoresThePreviousChordAndWarnsOnlyWhenBothFail) {
  shortcuts_->refuse(chord("super+shift+KeyD"), "taken");
  // Kind 0 is the dictate warning. A rebind that fails but gets the old chord back clears it,
  // since dictation works again.
  app_->set_push_to_talk_warning(0, "old problem");
  EXPECT_FALSE(rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyD"));
  EXPECT_TRUE(registered("super+shift+Space"));
  EXPECT_FALSE(app_->push_to_talk_warning_full().message);

  // A warning of kind 1 belongs to another binding, so the same failed rebind must leave it in
  // place.
  app_->set_push_to_talk_warning(1, "hold key problem");
  EXPECT_FALSE(rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyD"));
  EXPECT_EQ(app_->push_to_talk_warning_full().message, "hold key problem");

  // The old chord is registered at this point, and the refusal counts only when it is registered
  // again. The rebind gives it up before trying the new one, so now both attempts fail and the
  // kind 0 warning replaces the hold key's.
  shortcuts_->refuse(chord("super+shift+Space"), "gone");
  EXPECT_FALSE(rebind_dictate_shortcut(state_, ctx_, "super+shift+KeyD"));
  auto warning = app_->push_to_talk_warning_full();
  EXPECT_EQ(warning.kind, 0);
  EXPECT_EQ(warning.message,
            "The Dictate key stopped working: a new shortcut could not be registered (hotkey registration failed: "
            "taken) and the previous one could not be restored (hotkey registration failed: gone). Set a different "
            "shortcut in Dictation › Settings, or restart Dravo.");
  EXPECT_FALSE(state_.dictate_source.get());
}

TEST_F(BindingsTest, MarkdownBindingOffCollidingOrRefused) {
  configure([](config::AppConfig& c) {
    c.markdown_enabled = false;
    c.markdown_shortcut = "garbage";
  });
  // With the binding off the unreadable chord is no error: the call succeeds, and the earlier
  // source and its chord are gone.
  EXPECT_TRUE(apply_markdown_binding(state_, ctx_, std::nullopt));
  EXPECT_FALSE(state_.markdown_source.get());
  EXPECT_FALSE(registered("super+shift+KeyM"));

  configure([](config::AppConfig& c) {
    c.markdown_enabled = true;
    c.markdown_shortcut = "super+shift+KeyR";
  });
  EXPECT_EQ(apply_markdown_binding(state_, ctx_, std::nullopt).error(),
            "shift+super+KeyR is the re-paste shortcut. Change it in Dictation › Settings.");
  // The last argument is the dictate chord to compare with, used in place of the configured one.
  // It is checked before re-paste: KeyR collides with both here, and the message names dictation.
  EXPECT_EQ(apply_markdown_binding(state_, ctx_, chord("super+shift+KeyR")).error(),
            "shift+super+KeyR is the dictation shortcut. Change it in Dictation › Settings.");

  configure([](config::AppConfig& c) { c.markdown_shortcut = "super+shift+KeyK"; });
  shortcuts_->refuse(chord("super+shift+KeyK"), "taken");
  EXPECT_EQ(apply_markdown_binding(state_, ctx_, std::nullopt).error(),
            "failed to register the Markdown shortcut: hotkey registration failed: taken");
  EXPECT_FALSE(state_.markdown_source.get());
}

TEST_F(BindingsTest, RepastePressOnlyAndTurningItOff) {
  // The fake knows the chord and accepts the release, but re-paste acts on the press alone, so the
  // count stays at 0.
  EXPECT_TRUE(shortcuts_->release(chord("super+shift+KeyR")));
  EXPECT_EQ(repastes_, 0);
  ASSERT_TRUE(set_repaste_binding(state_, ctx_, std::nullopt, {}));
  EXPECT_FALSE(registered("super+shift+KeyR"));
  EXPECT_FALSE(state_.repaste_chord.get());
  // The command compares with the dictate chord only when the setting is valid.
  configure([](config::AppConfig& c) { c.dictate_shortcut = "bad"; });
  EXPECT_TRUE(set_repaste_binding(state_, ctx_, "super+shift+KeyL", {}));
}

TEST_F(BindingsTest, HoldKeyRegistrationRefusals) {
  EXPECT_EQ(rebind_hold_to_talk_key(state_, ctx_, config::HoldToTalkKey::Fn).error(),
            "failed to register the hold-to-talk key: Fn is a macOS-only hold-to-talk key and cannot be registered on "
            "Linux");
  // A bare alt as the dictate chord also covers the right Alt key, so that hold key is refused
  // while the right Ctrl below is accepted.
  configure([](config::AppConfig& c) { c.dictate_shortcut = "alt"; });
  EXPECT_EQ(rebind_hold_to_talk_key(state_, ctx_, config::HoldToTalkKey::RightAlt).error(),
            "Right Alt is the dictation shortcut. Change it in Dictation › Settings.");
  ASSERT_TRUE(rebind_hold_to_talk_key(state_, ctx_, config::HoldToTalkKey::RightCtrl));
  EXPECT_TRUE(state_.hold_source.get());
  EXPECT_TRUE(taps_->wait_installed());
  ASSERT_TRUE(rebind_hold_to_talk_key(state_, ctx_, std::nullopt));
  EXPECT_FALSE(state_.hold_source.get());
}

TEST_F(BindingsTest, ModifierOnlyDictateUsesTheTapOnlyWhenTrusted) {
  log::ScopedCapture logs;
  trusted_ = false;
  // The text "control" is modifier-only and asks for the tap; the chord beside it is the fallback,
  // registered when input is not trusted.
  auto tier0 = build_dictate_source(ctx_, true, chord("super+shift+KeyD"), "control", state_.events);
  ASSERT_TRUE(tier0);
  EXPECT_TRUE(registered("super+shift+KeyD"));
  EXPECT_TRUE(logs->contains_message(
      "X input extensions (XTest and XInput2) not available on the display; using tier-0 for the Dictate binding "
      "(decision-table row 1). Run Dravo in an X session to enable hold-mode/Fn-or-modifier-only dictation."));
  // Dropping the source releases its chord. Without this the last check would still find KeyD
  // registered from the first half.
  tier0->reset();
  EXPECT_FALSE(registered("super+shift+KeyD"));

  trusted_ = true;
  auto tier1 = build_dictate_source(ctx_, true, chord("super+shift+KeyD"), "control", state_.events);
  ASSERT_TRUE(tier1);
  EXPECT_TRUE(taps_->wait_installed());
  EXPECT_FALSE(registered("super+shift+KeyD"));
}

// A Wayland desktop where nothing sees keys: every binding starts (the compositor's
// bindings of `dravo-app --ptt` hold the dictation), no key tap is installed and no
// binding is reported as broken.
TEST_F(BindingsTest, WithoutAnyKeyLayerTheBindingsStartForTheCommandChannel) {
  HotkeyState state;
  state.events = state_.events;
  state.coordinator = state_.coordinator;
  state.probe = std::make_shared<hk::HoldUiProbe>();
  state.hold_alive = std::make_shared<std::atomic<bool>>(false);
  // The copy keeps the fixture's fake taps, so an install by start_bindings would show in the
  // count compared below.
  BindingContext ctx = ctx_;
  ctx.shortcuts = std::make_shared<hk::wayland::CommandOnlyShortcuts>();
  const int taps_before = taps_->installs();
  ASSERT_TRUE(start_bindings(state, ctx, [] {}));
  EXPECT_TRUE(state.dictate_source.get().has_value());
  // A hold source exists although no tap was installed, so its presence does not mean that keys
  // are being seen.
  EXPECT_TRUE(state.hold_source.get().has_value());
  EXPECT_EQ(taps_->installs(), taps_before);
  EXPECT_FALSE(app_->push_to_talk_warning());
}

}  // namespace
}  // namespace dravo::app::hotkey
