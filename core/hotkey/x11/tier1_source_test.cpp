/*
 * Checks the tier-1 dictate source from the trigger text to the edges it sends. The first two
 * tests go straight through parse_trigger, trigger_state_for and TriggerState::apply, with no tap.
 * The others run a whole Tier1Source on a Tier1Rig: a fake tap supplies key events and losses,
 * fake shortcuts stand in for the tier-0 chord, and edges come back over a channel. The source
 * takes its parts by value, so a test changes them before building the source and afterwards
 * steers only through the shared fakes.
 */
#include "core/hotkey/x11/tier1_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/base/log_capture.h"
#include "core/hotkey/x11/fake_global_shortcuts.h"
#include "core/hotkey/x11/fake_key_tap.h"
#include "core/hotkey/x11/keys.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Edges = std::vector<HotkeyEdge>;
// Zero is also the default main_key of TriggerState, so has_main, not the value, must tell whether
// a trigger has a main key.
constexpr uint16_t kA = 0;

TEST(Tier1Trigger, ParsesWordsThenChords) {
  // Surrounding blanks and letter case do not matter. The comparison below covers all fields, so
  // the chord has to stay at its default.
  auto alt = parse_trigger("  Option \t");
  ASSERT_TRUE(alt);
  EXPECT_EQ(*alt, (Tier1Trigger{Tier1Trigger::Kind::Modifiers, {}, kModAlt}));
  EXPECT_EQ(parse_trigger("FN")->kind, Tier1Trigger::Kind::Fn);
  EXPECT_EQ(parse_trigger("meta")->modifiers, kModSuper);
  auto chord = parse_trigger("super+shift+Space");
  ASSERT_TRUE(chord);
  EXPECT_EQ(chord->kind, Tier1Trigger::Kind::Chord);
  // Only the first 37 characters are compared, which is why the expected text stops inside a word.
  EXPECT_EQ(parse_trigger("super+ArrowUp").error().substr(0, 37), "ArrowUp is not a supported dictate ke");

  // parse_trigger refuses this chord, so it is built by hand to reach the separate key check in
  // trigger_state_for.
  Tier1Trigger arrow{Tier1Trigger::Kind::Chord, *parse_shortcut("super+ArrowUp"), 0};
  EXPECT_EQ(trigger_state_for(arrow).error(),
            "X11 tier-1 does not support key ArrowUp (bounded to the same key classes tier-0/win-tier1 support, "
            "decision #12)");
}

TEST(Tier1Trigger, StateFollowsTheKeysHeld) {
  using K = TapEvent::Kind;
  struct Step {
    K kind;
    uint16_t key;
    bool repeat = false;
  };
  struct Case {
    std::string_view text;
    std::vector<Step> steps;
    Edges expected;
  };
  const std::vector<Case> cases = {
      // Either Alt alone triggers; both down and one let go keeps it held.
      {"alt",
       {{K::Down, keys::kAltRight}, {K::Down, keys::kAlt}, {K::Up, keys::kAltRight}, {K::Up, keys::kAlt}},
       {HotkeyEdge::Pressed, HotkeyEdge::Released}},
      // A chord from either side; an extra Alt does not matter; letting go of any part releases.
      {"super+shift+Space",
       {{K::Down, keys::kAlt},
        {K::Down, keys::kSuperRight},
        {K::Down, keys::kShift},
        {K::Down, keys::kSpace},
        {K::Down, keys::kSpace, true},
        {K::Up, keys::kShift},
        {K::Up, keys::kSpace}},
       {HotkeyEdge::Pressed, HotkeyEdge::Released}},
      // Caps Lock and other keys never change the state.
      {"ctrl", {{K::Down, keys::kCapsLock}, {K::Down, kA}, {K::Up, kA}, {K::Up, keys::kCapsLock}}, {}},
      // Fn is never reported by X: a bare Fn never fires.
      {"fn", {{K::Down, keys::kControl}, {K::Up, keys::kControl}}, {}},
  };
  for (const auto& c : cases) {
    auto state = trigger_state_for(*parse_trigger(c.text));
    ASSERT_TRUE(state) << c.text;
    Edges got;
    // Most steps cause no edge and add nothing. In the chord case Space completes the set and
    // gives Pressed, its repeat gives nothing, Shift up gives Released, and the later Space up
    // gives nothing: seven events, two edges.
    for (const auto& s : c.steps)
      if (auto e = state->apply(TapEvent{s.kind, s.key, s.repeat, false, std::nullopt})) got.push_back(*e);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// The hooks capture `this`, so a rig must outlive its source; the tests declare it first for that
// reason.
struct Tier1Rig {
  Tier1Rig() {
    auto [tx, r] = rt::unbounded_channel<HotkeyEvent>();
    rx = std::move(r);
    parts.trigger = *parse_trigger("shift");
    parts.fallback = *parse_shortcut("super+shift+Space");
    parts.events = tx;
    parts.shortcuts = shortcuts;
    parts.taps = tap->factory();
    parts.app.set_ptt_warning = [this](int kind, std::string m) { warning = {kind, std::move(m)}; };
    parts.app.settings_changed = [this] { settings_changed++; };
  }
  // Takes what is already queued and does not wait, so delivery has to be certain before the call.
  Edges drain() {
    Edges out;
    while (auto e = rx.try_recv()) out.push_back(e->edge);
    return out;
  }
  std::shared_ptr<FakeKeyTapControl> tap = FakeKeyTapControl::create();
  std::shared_ptr<FakeGlobalShortcuts> shortcuts = std::make_shared<FakeGlobalShortcuts>();
  Tier1Parts parts;
  EventReceiver rx;
  // Empty until the hook runs, which tells "never warned" apart from a warning of kind 0.
  std::optional<std::pair<int, std::string>> warning;
  std::atomic<int> settings_changed{0};
};

TEST(Tier1Source, BareModifierPressAndReleaseThroughTheTap) {
  Tier1Rig rig;
  Tier1Source source(rig.parts);
  ASSERT_TRUE(source.start());
  EXPECT_TRUE(rig.tap->spec()->swallow.empty());  // listen-only
  // The trigger names no side, so the right Shift key alone must fire it.
  rig.tap->down(keys::kShiftRight);
  rig.tap->up(keys::kShiftRight);
  ASSERT_TRUE(rig.tap->wait_delivered());
  source.stop();
  EXPECT_EQ(rig.drain(), (Edges{HotkeyEdge::Pressed, HotkeyEdge::Released}));
}

TEST(Tier1Source, StartFailures) {
  {
    Tier1Rig rig;
    rig.parts.trigger = Tier1Trigger{Tier1Trigger::Kind::Chord, *parse_shortcut("ctrl+Home"), 0};
    EXPECT_EQ(Tier1Source(rig.parts).start().error().message.substr(0, 38), "X11 tier-1 does not support key Home (");
  }
  {
    Tier1Rig rig;
    rig.tap->fail_install("the X display has no XInput 2.2");
    EXPECT_EQ(Tier1Source(rig.parts).start().error().to_string(),
              "hotkey listener install failed: X key tap install failed for the tier-1 shortcut: the X display has no "
              "XInput 2.2");
  }
  Tier1Rig rig;
  // Keeps the test from sitting through the default install timeout.
  rig.parts.install_timeout = 30ms;
  rig.tap->hold_install();
  Tier1Source source(rig.parts);
  EXPECT_EQ(source.start().error().message, "X11 tier-1 tap install timed out");
  // The install finishes only after start has given up; the late tap must still be taken down, not
  // left listening.
  rig.tap->release_install();
  EXPECT_TRUE(rig.tap->wait_uninstalled());
}

TEST(Tier1Source, LostTapDegradesToTheFallbackChordWhichStopStops) {
  log::ScopedCapture logs;
  Tier1Rig rig;
  Tier1Source source(rig.parts);
  ASSERT_TRUE(source.start());
  // The first three losses are each answered by a re-enable; the fourth one degrades.
  rig.tap->lose(4);
  EXPECT_EQ(rig.tap->reenables(), 3);
  EXPECT_TRUE(source.degraded());
  EXPECT_TRUE(logs->contains_message(
      "X11 tier-1 tap keeps being lost; degrading to tier-0 for the rest of the session (decision-table row 3)"));
  // From here the edges come from the registered chord, over the same channel the tap used.
  ASSERT_TRUE(rig.shortcuts->press(rig.parts.fallback));
  rig.shortcuts->release(rig.parts.fallback);
  EXPECT_EQ(rig.drain(), (Edges{HotkeyEdge::Pressed, HotkeyEdge::Released}));
  source.stop();
  EXPECT_FALSE(rig.shortcuts->registered(rig.parts.fallback));
  EXPECT_FALSE(rig.warning.has_value());
}

TEST(Tier1Source, FailedFallbackSetsTheWarning) {
  log::ScopedCapture logs;
  Tier1Rig rig;
  // start still succeeds with this refusal in place, because the chord is registered only on a
  // degrade.
  rig.shortcuts->refuse(rig.parts.fallback, "super+shift+Space is already taken by another application");
  Tier1Source source(rig.parts);
  ASSERT_TRUE(source.start());
  rig.tap->lose(4);
  source.stop();
  // degraded() stays false although the tap is gone: it needs a fallback that started.
  EXPECT_FALSE(source.degraded());
  ASSERT_TRUE(rig.warning.has_value());
  EXPECT_EQ(rig.warning->first, 0);
  EXPECT_EQ(
      rig.warning->second,
      "The Dictate key stopped working (hotkey registration failed: super+shift+Space is already taken by another "
      "application) and could not be recovered. Rebind the shortcut in Dictation › Settings or restart Dravo.");
  EXPECT_EQ(rig.settings_changed.load(), 1);
  EXPECT_TRUE(logs->contains_message(
      "tier-0 degrade fallback also failed to start; the Dictate binding is unavailable until the next rebind or app "
      "restart"));
}

}  // namespace
}  // namespace dravo::hotkey
