/*
 * Drives a HoldToTalkSource through a fake key tap and checks the edges it sends, the keys it
 * replays, its counters, logs and notices. A Rig bundles the fake tap, the parts given to the
 * source and the receiving end of its events. Tests script key events, wait until the fake has
 * delivered them and stop the source before they read the edges. The last test runs the re-enable
 * budget alone, with made-up times.
 */
#include "core/hotkey/x11/hold_to_talk_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/base/log_capture.h"
#include "core/hotkey/x11/fake_key_tap.h"
#include "core/hotkey/x11/hold_test_parts.h"
#include "core/hotkey/x11/keys.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Declare the Rig before the source, so that it outlives it: the hooks point into the Rig. The
// source gets a copy of parts, so plain settings such as install_timeout must be changed before it
// is built, while health, alive and coordinator stay shared and can be read afterwards.
struct Rig {
  explicit Rig(HoldToTalkKey key) {
    auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
    edges = std::move(rx);
    parts = test_hold_parts(key, tx, tap->factory());
    parts.app.notify = [this](const Notice& n) {
      std::lock_guard lock(mu);
      notices.push_back(n);
    };
    parts.app.settings_changed = [this] { settings_changed++; };
    parts.app.input_trusted = [this] { return trusted.load(); };
  }
  // Takes what is queued and does not wait, so call it after stop.
  std::vector<HotkeyEdge> drain() {
    std::vector<HotkeyEdge> out;
    while (auto e = edges.try_recv()) out.push_back(e->edge);
    return out;
  }
  std::shared_ptr<FakeKeyTapControl> tap = FakeKeyTapControl::create();
  HoldSourceParts parts;
  EventReceiver edges;
  std::mutex mu;
  std::vector<Notice> notices;
  std::atomic<int> settings_changed{0};
  std::atomic<bool> trusted{true};
};

TEST(HoldToTalkSource, NumpadEnterTapIsSwallowedThenReplayedOnce) {
  log::ScopedCapture logs;
  Rig rig(HoldToTalkKey::NumpadEnter);
  HoldToTalkSource source(rig.parts);
  ASSERT_TRUE(source.start());
  EXPECT_EQ(rig.tap->spec()->swallow, std::vector<uint16_t>{keys::kNumpadEnter});
  rig.tap->down(keys::kNumpadEnter);
  // true marks an autorepeat, which must add no edge.
  rig.tap->down(keys::kNumpadEnter, true);
  rig.tap->up(keys::kNumpadEnter);
  ASSERT_TRUE(rig.tap->wait_delivered());
  source.stop();
  EXPECT_THAT(rig.drain(), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Cancelled));
  EXPECT_THAT(rig.tap->replays(), ElementsAre(keys::kNumpadEnter));
  EXPECT_EQ(rig.parts.health->own_replay.load(), 2u);  // the replay came back and passed through
  // Three scripted events plus the down and up of the one replay.
  EXPECT_EQ(rig.parts.health->key_events.load(), 5u);
  EXPECT_TRUE(logs->contains_message("hold-to-talk run loop exited (stop requested)"));
}

// The press lasts 120 ms by its key times but at least 300 ms by arrival. Judged by arrival it
// would be a hold and end in Released, so Cancelled and one replay show that the key times were
// used.
TEST(HoldToTalkSource, KeyTimesDecideTheTapEvenWhenTheEventsArriveLate) {
  Rig rig(HoldToTalkKey::NumpadEnter);
  HoldToTalkSource source(rig.parts);
  ASSERT_TRUE(source.start());
  auto pressed = Clock::now();
  rig.tap->down(keys::kNumpadEnter, false, pressed);
  ASSERT_TRUE(rig.tap->wait_delivered());
  rig.tap->hold_delivery();  // the tap thread is not run for a while
  std::this_thread::sleep_for(300ms);
  rig.tap->up(keys::kNumpadEnter, pressed + 120ms);
  rig.tap->release_delivery();
  ASSERT_TRUE(rig.tap->wait_delivered());
  source.stop();
  EXPECT_THAT(rig.drain(), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Cancelled));
  EXPECT_THAT(rig.tap->replays(), ElementsAre(keys::kNumpadEnter));
}

TEST(HoldToTalkSource, DeclinedNumpadEnterPressIsGivenBackToTheFocusedApplication) {
  Rig rig(HoldToTalkKey::NumpadEnter);
  // Puts a dictation in flight in the shared coordinator first, so the hold key's press is
  // declined instead of starting its own.
  rig.parts.coordinator->handle_event({std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Pressed});
  HoldToTalkSource source(rig.parts);
  ASSERT_TRUE(source.start());
  rig.tap->down(keys::kNumpadEnter);
  rig.tap->up(keys::kNumpadEnter);
  ASSERT_TRUE(rig.tap->wait_delivered());
  source.stop();
  // Only the word that this hold records nothing, and its release: neither starts or stops a dictation.
  EXPECT_THAT(rig.drain(), ElementsAre(HotkeyEdge::Declined, HotkeyEdge::DeclinedReleased));
  EXPECT_THAT(rig.tap->replays(), ElementsAre(keys::kNumpadEnter));
}

// Each case plays its presses, waits before_up and then releases the hold key, even when that key
// was never pressed, as in the last case. before_up is real time: 300 ms makes a hold, 0 ms a tap.
TEST(HoldToTalkSource, ModifierHoldKeysRouteTheirOwnKeyAndOthers) {
  struct Case {
    HoldToTalkKey key;
    uint16_t hold;
    std::vector<std::pair<bool, uint16_t>> presses;  // down?, key
    std::chrono::milliseconds before_up;
    std::vector<HotkeyEdge> expected;
  };
  const uint16_t other = 0;  // KeyA
  const std::vector<Case> cases = {
      // Held past the tap threshold: committed at release.
      {HoldToTalkKey::RightCtrl,
       keys::kControlRight,
       {{true, keys::kControlRight}},
       300ms,
       {HotkeyEdge::Pressed, HotkeyEdge::Released}},
      // Quick tap: discarded.
      {HoldToTalkKey::RightAlt,
       keys::kAltRight,
       {{true, keys::kAltRight}},
       0ms,
       {HotkeyEdge::Pressed, HotkeyEdge::Cancelled}},
      // Another key inside the arm window: discarded at that key, nothing at release.
      {HoldToTalkKey::RightCtrl,
       keys::kControlRight,
       {{true, keys::kControlRight}, {true, other}},
       0ms,
       {HotkeyEdge::Pressed, HotkeyEdge::Cancelled}},
      // Caps Lock is not another key.
      {HoldToTalkKey::RightCtrl,
       keys::kControlRight,
       {{true, keys::kControlRight}, {true, keys::kCapsLock}},
       300ms,
       {HotkeyEdge::Pressed, HotkeyEdge::Released}},
      // Fn is never seen on X; Numpad Enter does nothing for a modifier hold key.
      {HoldToTalkKey::Fn, keys::kFn, {{true, keys::kFn}, {true, keys::kNumpadEnter}}, 0ms, {}},
      {HoldToTalkKey::RightAlt, keys::kAltRight, {{true, keys::kControlRight}, {false, keys::kControlRight}}, 0ms, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(log_name(c.key)));
    Rig rig(c.key);
    HoldToTalkSource source(rig.parts);
    ASSERT_TRUE(source.start());
    // None of these keys is held back from other applications, so there is no Enter to give back
    // and the replays stay empty.
    EXPECT_TRUE(rig.tap->spec()->swallow.empty());
    for (auto [down, key] : c.presses) down ? rig.tap->down(key) : rig.tap->up(key);
    ASSERT_TRUE(rig.tap->wait_delivered());
    std::this_thread::sleep_for(c.before_up);
    rig.tap->up(c.hold);
    ASSERT_TRUE(rig.tap->wait_delivered());
    source.stop();
    EXPECT_EQ(rig.drain(), c.expected);
    EXPECT_TRUE(rig.tap->replays().empty());
  }
}

// Each edge names the window focused when the tap handled its key event: the release
// names the window of the key-up, whatever takes the focus afterwards.
TEST(HoldToTalkSource, EdgesCarryTheFocusOfTheirKeyEvents) {
  // One key for each branch of handle_event, since the two read the focus separately.
  for (HoldToTalkKey key : {HoldToTalkKey::RightCtrl, HoldToTalkKey::NumpadEnter}) {
    SCOPED_TRACE(std::string(log_name(key)));
    const uint16_t hold = key == HoldToTalkKey::RightCtrl ? keys::kControlRight : keys::kNumpadEnter;
    Rig rig(key);
    HoldToTalkSource source(rig.parts);
    ASSERT_TRUE(source.start());
    const auto pressed = Clock::now();
    rig.tap->set_focus(0x100);
    rig.tap->down(hold, false, pressed);
    rig.tap->set_focus(0x200);
    // The release is stamped 400 ms after the press, which makes a hold without any sleeping. The
    // focus 0x300, set after it, must show up in no edge.
    rig.tap->up(hold, pressed + 400ms);
    rig.tap->set_focus(0x300);
    ASSERT_TRUE(rig.tap->wait_delivered());
    source.stop();
    std::vector<std::pair<HotkeyEdge, std::optional<uint64_t>>> got;
    while (auto e = rig.edges.try_recv()) got.emplace_back(e->edge, e->focus);
    EXPECT_THAT(got, ElementsAre(std::pair(HotkeyEdge::Pressed, std::optional<uint64_t>(0x100)),
                                 std::pair(HotkeyEdge::Released, std::optional<uint64_t>(0x200))));
  }
}

// Four losses in a row: the budget grants three re-enables and refuses the fourth, after which the
// source gives up. The key is still down then, so the dictation closes with Ended, not Released.
TEST(HoldToTalkSource, KeepsReenablingWithinBudgetThenAbandonsAndEndsTheDictation) {
  log::ScopedCapture logs;
  Rig rig(HoldToTalkKey::RightCtrl);
  // The hook reads this when the source gives up, which leads to click_action 9 below; a trusted
  // input would give 3.
  rig.trusted = false;
  HoldToTalkSource source(rig.parts);
  ASSERT_TRUE(source.start());
  rig.tap->down(keys::kControlRight);
  ASSERT_TRUE(rig.tap->wait_delivered());
  rig.tap->lose(4);
  // The tap has to go away on its own, before stop is called.
  ASSERT_TRUE(rig.tap->wait_uninstalled());
  EXPECT_FALSE(rig.tap->installed());
  source.stop();
  EXPECT_EQ(rig.tap->reenables(), 3);
  EXPECT_FALSE(rig.parts.alive->load());
  EXPECT_THAT(rig.drain(), ElementsAre(HotkeyEdge::Pressed, HotkeyEdge::Ended));
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_EQ(rig.notices[0].title, "Dravo: your hold-to-talk key stopped working");
  EXPECT_EQ(rig.notices[0].code, "hold-key-disabled");
  EXPECT_EQ(rig.notices[0].click_action, 9);
  EXPECT_THAT(rig.notices[0].body, ::testing::HasSubstr("Right Ctrl"));
  EXPECT_EQ(rig.settings_changed.load(), 1);
  int warns = 0;
  for (const auto& e : logs->events())
    warns += e.message == "hold-to-talk key tap was lost by the X display (connection or grab); re-enabled";
  EXPECT_EQ(warns, 3);
  EXPECT_TRUE(logs->contains_message(
      "hold-to-talk key tap keeps being lost; the key is inactive until it is rebound or Dravo restarts"));
}

TEST(HoldToTalkSource, StartFailuresAndATapThatInstallsTooLate) {
  {
    Rig rig(HoldToTalkKey::RightCtrl);
    rig.tap->fail_install("no X display");
    HoldToTalkSource source(rig.parts);
    auto started = source.start();
    ASSERT_FALSE(started);
    // Three parts joined: the prefix for the error's kind, the source's text for a failed install
    // and the cause given to the fake.
    EXPECT_EQ(started.error().to_string(),
              "hotkey listener install failed: X key tap install failed for the hold-to-talk key: no X display");
  }
  log::ScopedCapture logs;
  Rig rig(HoldToTalkKey::RightCtrl);
  rig.parts.install_timeout = 50ms;
  rig.tap->hold_install();
  HoldToTalkSource source(rig.parts);
  auto started = source.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "hold-to-talk tap install timed out");
  // The install completes after start has already failed. The tap must then be removed again, so
  // one install pairs with one uninstall.
  rig.tap->release_install();
  ASSERT_TRUE(rig.tap->wait_uninstalled());
  EXPECT_EQ(rig.tap->installs(), 1);
  EXPECT_EQ(rig.tap->uninstalls(), 1);
  EXPECT_FALSE(rig.tap->installed());
}

TEST(ReenableBudget, AtMostThreeWithinThirtySeconds) {
  const auto t0 = Clock::now();
  struct Case {
    std::vector<std::chrono::seconds> at;
    std::vector<bool> expected;
  };
  // A re-enable counts against the limit of three until it is 30 s old. With takes at 0, 10 and 20
  // s, a fourth at 29 s finds three and is refused, while at 30 s the first no longer counts.
  // Spaced 20 s apart, a take finds at most one earlier one still counting.
  const std::vector<Case> cases = {
      {{0s, 1s, 2s, 3s}, {true, true, true, false}},
      {{0s, 20s, 40s, 60s, 80s}, {true, true, true, true, true}},
      {{0s, 10s, 20s, 30s}, {true, true, true, true}},  // the first has aged out at 30 s
      {{0s, 10s, 20s, 29s}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    ReenableBudget budget;
    std::vector<bool> got;
    for (auto s : c.at) got.push_back(budget.try_take(t0 + s));
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace dravo::hotkey
