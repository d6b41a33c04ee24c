/*
 * Runs the start-up registration against fake global shortcuts and fake key taps, with a real app
 * state kept in a test directory. Each test changes the settings, may tell the fake to refuse a
 * chord, then starts the bindings. It then reads three things: the state, the warnings logged in
 * order, and what the fake holds as registered. Warnings are counted exactly, so an additional one
 * from any step fails a test as surely as a missing one.
 */
#include "app/hotkey/startup_bindings.h"

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "core/hotkey/x11/fake_key_tap.h"
#include "app/state/test_app_state.h"

namespace dravo::app::hotkey {
namespace {

// For texts known to parse: the result is dereferenced unchecked, so a mistyped chord in a test is
// not reported as a failed expectation.
hk::Chord binding_chord(std::string_view text) { return *hk::parse_shortcut(text); }

// Spelled out in full because the test compares the whole message; a change of wording in the
// start-up code has to be repeated here.
constexpr std::string_view kDictateWarn =
    "configured dictate_shortcut is not a valid tier-0/win-tier1 chord; using the default chord for that path -- "
    "pre-dictation startup config recovery, not a pipeline-stage failure (no dictation exists yet; F-86 fix batch A, "
    "ARCH-6). On Linux, tier1::parse_trigger still parses this same string independently and may accept it as a bare "
    "Fn/modifier-only trigger even though this warning fired.";

// The members are built in the order declared and destroyed in reverse. The directory therefore
// comes before the path taken from it and outlives the app state that uses it.
class StartBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = init_test_app_state(root_);
    // A fatal failure here makes GoogleTest skip the test body, so the tests need not check the
    // app pointer themselves.
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    // The state gets the sending end and the fixture keeps the receiving one, so a test can read
    // the events that a fake key press produces.
    auto [tx, rx] = rt::unbounded_channel<hk::HotkeyEvent>();
    state_.events = tx;
    rx_.emplace(std::move(rx));
    state_.coordinator = std::make_shared<hk::SharedCoordinator>(true);
    // Holds a plain pointer to the app state, so it can be filled only once that exists. It shares
    // the fakes with the fixture, which lets a test steer them after this point.
    ctx_ = {app_.get(), shortcuts_, {}, taps_->factory(), {}};
  }
  // The assertion returns from this helper only. A failed update marks the test as failed, but its
  // body goes on.
  void configure(const std::function<void(config::AppConfig&)>& change) { ASSERT_TRUE(app_->update_config(change)); }
  // Copies the captured events of level Warn and keeps their order, which lets tests match them to
  // the start-up steps by index.
  std::vector<log::CapturedEvent> warnings() {
    std::vector<log::CapturedEvent> out;
    for (auto& e : logs_->events()) {
      if (e.level == log::Level::Warn) out.push_back(e);
    }
    return out;
  }

  config::testing::ScopedTestDir dir_{"dravo-start-bindings-"};
  std::filesystem::path root_ = dir_.path();
  std::unique_ptr<AppState> app_;
  std::shared_ptr<hk::FakeGlobalShortcuts> shortcuts_ = std::make_shared<hk::FakeGlobalShortcuts>();
  std::shared_ptr<hk::FakeKeyTapControl> taps_ = hk::FakeKeyTapControl::create();
  HotkeyState state_;
  std::optional<hk::EventReceiver> rx_;
  BindingContext ctx_;
  // Capturing begins when the fixture is built, before SetUp runs, so a warning logged there would
  // count as well.
  log::ScopedCapture logs_{log::Level::Warn};
};

TEST_F(StartBindingsTest, EverySecondaryBindingFailsSoft) {
  // Sets up a failure at every step. The dictate setting is rejected, so dictation falls back to
  // the default chord, super+shift+Space. Markdown and re-paste both ask for that same chord, and
  // Fn cannot be registered on Linux.
  configure([](config::AppConfig& c) {
    c.dictate_shortcut = "";
    c.markdown_enabled = true;
    c.markdown_shortcut = "super+shift+Space";
    c.hold_to_talk_key = config::HoldToTalkKey::Fn;
    c.repaste_shortcut = "super+shift+Space";
  });
  // The start still succeeds, because only the dictation source is required. The empty re-paste
  // callback does no harm here, since the collision stops that chord before it is registered.
  ASSERT_TRUE(start_bindings(state_, ctx_, {}));
  EXPECT_TRUE(shortcuts_->registered(binding_chord("super+shift+Space")));
  EXPECT_FALSE(state_.markdown_source.get());
  EXPECT_FALSE(state_.hold_source.get());
  EXPECT_FALSE(state_.hold_to_talk_binding_active());
  EXPECT_FALSE(state_.repaste_chord.get());

  // The message uses the display form, in which shift comes before super, though the settings
  // above write them the other way round.
  const std::string collision = "shift+super+Space is the dictation shortcut. Change it in Dictation › Settings.";
  auto w = warnings();
  // One warning for each step in start-up order: dictation, Markdown, hold-to-talk, re-paste.
  // Captured field values carry their own quotes, hence the escaped ones below.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].message, kDictateWarn);
  EXPECT_EQ(w[0].field("configured"), "\"\"");
  EXPECT_EQ(w[1].field("err"), "\"" + collision + "\"");
  EXPECT_EQ(w[2].field("key"), "\"fn\"");
  EXPECT_EQ(w[3].message, "the re-paste shortcut is inactive for this session");
  EXPECT_EQ(w[3].field("err"), "\"" + collision + "\"");
  auto warning = app_->push_to_talk_warning_full();
  EXPECT_EQ(warning.kind, 1);
  EXPECT_EQ(warning.message,
            "The hold-to-talk key (Fn) could not be registered (Fn is a macOS-only hold-to-talk key and cannot be "
            "registered on Linux). Your regular dictate shortcut still works; try a different hold-to-talk key in "
            "Dictation › Settings, or restart Dravo.");

  // Three settings led to this one chord, so the role of the event shows which of them owns it.
  EXPECT_TRUE(shortcuts_->press(binding_chord("super+shift+Space")));
  auto event = rx_->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->role, hk::HotkeyRole::Dictate);
}

TEST_F(StartBindingsTest, AllBindingsRegisteredWhenTheSettingsAreSound) {
  configure([](config::AppConfig& c) {
    c.dictate_shortcut = "super+shift+KeyD";
    c.markdown_enabled = true;
    c.markdown_shortcut = "super+shift+KeyM";
    c.hold_to_talk_key = config::HoldToTalkKey::RightCtrl;
    c.repaste_shortcut = "super+shift+KeyM";  // taken by clean-to-Markdown
  });
  // The first three bindings take different keys and succeed. Only re-paste is turned away, and
  // the single warning names Markdown as the owner of the chord.
  ASSERT_TRUE(start_bindings(state_, ctx_, {}));
  EXPECT_TRUE(shortcuts_->registered(binding_chord("super+shift+KeyD")));
  EXPECT_TRUE(state_.markdown_source.get());
  EXPECT_TRUE(state_.hold_to_talk_binding_active());
  EXPECT_FALSE(state_.repaste_chord.get());
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field("err"),
            "\"shift+super+KeyM is the clean-to-Markdown shortcut. Change it in Dictation › Settings.\"");
}

TEST_F(StartBindingsTest, RepasteAtStartUp) {
  // Fails at the first hurdle, the parsing, so the warning quotes the configured text.
  configure([](config::AppConfig& c) { c.repaste_shortcut = "not a chord"; });
  ASSERT_TRUE(start_bindings(state_, ctx_, {}));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].field("configured"), "\"not a chord\"");
  EXPECT_FALSE(state_.repaste_chord.get());

  // Clears the first run's warnings and sources, so that the counts and state below belong to the
  // second start alone.
  logs_->clear();
  state_.dictate_source.set(std::nullopt);
  state_.hold_source.set(std::nullopt);
  configure([](config::AppConfig& c) { c.repaste_shortcut = "super+shift+KeyR"; });
  // This chord parses and collides with nothing, so it gets as far as the registration, and the
  // refusal's own text arrives unchanged in the warning.
  shortcuts_->refuse(binding_chord("super+shift+KeyR"), "taken");
  ASSERT_TRUE(start_bindings(state_, ctx_, {}));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].field("err"), "\"taken\"");
  EXPECT_FALSE(state_.repaste_chord.get());
}

TEST_F(StartBindingsTest, ADictateSourceThatCannotStartFailsStartUp) {
  // The settings are left as they come, and the refused chord is the one dictation then uses.
  shortcuts_->refuse(binding_chord("super+shift+Space"), "grabbed elsewhere");
  auto started = start_bindings(state_, ctx_, {});
  ASSERT_FALSE(started);
  // The start-up code adds only the first prefix; the rest is the text of the source's own error.
  EXPECT_EQ(started.error(), "failed to start hotkey source: hotkey registration failed: grabbed elsewhere");
}

}  // namespace
}  // namespace dravo::app::hotkey
