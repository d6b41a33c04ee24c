/*
 * Drives a hold-to-talk session through scripted presses, polls and releases, and checks the edges
 * it sends, the resolution it reports and what the shared probe records. Times are offsets handed
 * to the `_at` methods, so no test sleeps. The fixture's channel is emptied by hand: the
 * coordinator sees the session's edges only when `drain` feeds them. Order therefore matters,
 * since a toggle-mode release finds a recording only if its press was drained first. The last
 * tests exercise the probe and the shortcut collision checks without a session.
 */
#include "core/hotkey/hold_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/log_capture.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using E = HotkeyEdge;

// Never calls back, so the session learns that time has passed only from the times a test gives
// it. The value returned by `start` selects between a press with a working window and one whose
// timer failed.
class ScriptTimer : public HoldWindowTimer {
 public:
  explicit ScriptTimer(bool arms) : arms_(arms) {}
  bool start(uint64_t, std::chrono::nanoseconds) override { return arms_; }
  void cancel() override {}

 private:
  bool arms_;
};

struct HoldFixture {
  // The session shares this coordinator and probe, so a test can put either into a given state
  // first and then watch how the session reacts.
  explicit HoldFixture(HoldToTalkKey key, bool toggle = false, bool timer_arms = true)
      : coordinator(std::make_shared<SharedCoordinator>(toggle)), probe(std::make_shared<HoldUiProbe>()) {
    auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
    events = std::move(rx);
    session =
        std::make_unique<HoldToTalkSession>(key, tx, coordinator, probe, std::make_unique<ScriptTimer>(timer_arms));
  }
  Clock::time_point at(Clock::duration d) const { return t0 + d; }
  // Edges sent so far; each is also fed to the coordinator as the driver would.
  std::vector<E> drain(bool feed = true) {
    std::vector<E> out;
    // `try_recv` does not wait, so the loop ends once the channel is empty and a test can assert
    // that nothing was sent.
    while (auto e = events.try_recv()) {
      out.push_back(e->edge);
      if (feed) coordinator->handle_event(*e);
    }
    return out;
  }

  Clock::time_point t0 = Clock::now();
  std::shared_ptr<SharedCoordinator> coordinator;
  std::shared_ptr<HoldUiProbe> probe;
  EventReceiver events;
  std::unique_ptr<HoldToTalkSession> session;
};

TEST(HoldSession, FnPressOutcomesByHoldTime) {
  struct Case {
    std::chrono::milliseconds hold;
    std::vector<E> edges;
    HoldResolution resolution;
    bool discarded;
  };
  const std::vector<Case> cases = {
      {150ms, {E::Pressed, E::Cancelled}, HoldResolution::Discarded, true},
      {500ms, {E::Pressed, E::Released}, HoldResolution::Committed, false},
      {1200ms, {E::Pressed, E::Released}, HoldResolution::Committed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold.count());
    HoldFixture f(HoldToTalkKey::Fn);
    f.session->on_trigger_down_at(f.at(0ms));
    const uint64_t id = f.session->press_id();
    // An armed press sets the overlay delay to its own id; a press whose timer fails must leave it
    // empty.
    EXPECT_EQ(f.probe->overlay_delay_epoch(), id);
    // The key source polls every 250 ms while the key is held.
    for (auto t = 250ms; t < c.hold; t += 250ms) f.session->poll_window_elapsed_at(f.at(t));
    // The loop leaves out a poll at the release itself: a 500 ms hold is polled once, at 250 ms,
    // and a 1200 ms hold at 250, 500, 750 and 1000 ms. Only the longest case is therefore polled
    // at one second, which must commit it.
    if (c.hold >= 1s) {
      EXPECT_TRUE(f.probe->press_committed(id));  // committed by the poll, before the release
    }
    EXPECT_TRUE(f.session->on_trigger_up_at(f.at(c.hold)));
    EXPECT_EQ(f.drain(), c.edges);
    EXPECT_EQ(f.session->resolution(), c.resolution);
    EXPECT_EQ(f.probe->was_discarded(id), c.discarded);
    EXPECT_EQ(f.probe->press_committed(id), !c.discarded);
    EXPECT_EQ(f.probe->take_pending_discard(), c.discarded);
    EXPECT_FALSE(f.probe->press_in_flight());
  }
}

// In toggle mode a second `Pressed` is what stops a recording, so the session must send that in
// place of `Released`. The first drain puts the coordinator into recording before the release; the
// second feeds it the translated edge, which moves it to processing.
TEST(HoldSession, ToggleModeTranslatesReleaseIntoSecondPress) {
  HoldFixture f(HoldToTalkKey::Fn, /*toggle=*/true);
  f.session->on_trigger_down_at(f.at(0ms));
  EXPECT_EQ(f.drain(), std::vector<E>{E::Pressed});
  f.session->on_trigger_up_at(f.at(500ms));
  EXPECT_EQ(f.drain(), std::vector<E>{E::Pressed});
  EXPECT_EQ(f.coordinator->state(), CoordinatorState::Processing);

  // A committed press released when the coordinator no longer records sends nothing.
  HoldFixture g(HoldToTalkKey::Fn, /*toggle=*/true);
  g.session->on_trigger_down_at(g.at(0ms));
  // The edge is taken off the channel but withheld from the coordinator, so the release at 600 ms
  // finds no recording to stop.
  g.drain(/*feed=*/false);  // the coordinator never started
  log::ScopedCapture logs;
  g.session->on_trigger_up_at(g.at(600ms));
  EXPECT_TRUE(g.drain().empty());
  EXPECT_TRUE(logs->contains_message(
      "hold-to-talk release with no recording in flight -- suppressing the translated toggle-off (it would start a "
      "phantom session)"));
}

TEST(HoldSession, InterferingKeyDiscardsOnlyInsideTheArmWindow) {
  HoldFixture f(HoldToTalkKey::Fn);
  f.session->on_trigger_down_at(f.at(0ms));
  f.session->on_other_key_down_at(f.at(300ms));
  EXPECT_EQ(f.drain(), (std::vector<E>{E::Pressed, E::Cancelled}));
  // The cancel was sent at 300 ms, but the trigger was still down. Its release is claimed as part
  // of that press, hence true, yet must not add a second closing edge.
  EXPECT_TRUE(f.session->on_trigger_up_at(f.at(900ms)));
  EXPECT_TRUE(f.drain().empty());
  EXPECT_EQ(f.session->resolution(), HoldResolution::Discarded);

  HoldFixture g(HoldToTalkKey::Fn);
  g.session->on_trigger_down_at(g.at(0ms));
  // This poll closes the arm window and commits the press, which is why the key at 1100 ms cannot
  // cancel it.
  g.session->poll_window_elapsed_at(g.at(1s));
  g.session->on_other_key_down_at(g.at(1100ms));  // after the arm window: ignored
  g.session->on_trigger_up_at(g.at(1500ms));
  EXPECT_EQ(g.drain(), (std::vector<E>{E::Pressed, E::Released}));

  HoldFixture n(HoldToTalkKey::NumpadEnter);
  n.session->on_trigger_down_at(n.at(0ms));
  n.session->on_other_key_down_at(n.at(50ms));  // Numpad Enter is never discarded by other keys
  n.session->poll_window_elapsed_at(n.at(250ms));
  n.session->on_trigger_up_at(n.at(250ms));
  EXPECT_EQ(n.drain(), (std::vector<E>{E::Pressed, E::Released}));
}

TEST(HoldSession, NumpadEnterTapReplaysEnterAndHoldCommits) {
  HoldFixture f(HoldToTalkKey::NumpadEnter);
  f.session->on_trigger_down_at(f.at(0ms));
  const uint64_t id = f.session->press_id();
  f.session->on_trigger_up_at(f.at(120ms));
  EXPECT_EQ(f.drain(), (std::vector<E>{E::Pressed, E::Cancelled}));
  EXPECT_EQ(f.session->resolution(), HoldResolution::Tap);
  // Taking the replay request also clears it, so one tap types one Enter even if the caller asks
  // twice.
  EXPECT_TRUE(f.session->take_replay_enter());
  EXPECT_FALSE(f.session->take_replay_enter());
  EXPECT_TRUE(f.probe->was_discarded(id));

  HoldFixture g(HoldToTalkKey::NumpadEnter);
  g.session->on_trigger_down_at(g.at(0ms));
  // The end of the window counts as elapsed: a poll at exactly 250 ms commits, while the release
  // at 120 ms above was a tap. The release carries the same time and must respect that commit, or
  // an Enter would be typed after a dictation.
  g.session->poll_window_elapsed_at(g.at(250ms));  // the poll that precedes the key-up
  EXPECT_TRUE(g.probe->press_committed(g.session->press_id()));
  g.session->on_trigger_up_at(g.at(250ms));
  EXPECT_EQ(g.drain(), (std::vector<E>{E::Pressed, E::Released}));
  EXPECT_FALSE(g.session->take_replay_enter());
}

TEST(HoldSession, DeclinedAutorepeatAndUntrackedPresses) {
  HoldFixture f(HoldToTalkKey::Fn);
  // Fed straight to the coordinator, so this press never appears among the drained edges.
  f.coordinator->handle_event(HotkeyEvent{std::nullopt, f.t0, HotkeyRole::Markdown, E::Pressed});  // recording
  f.session->on_trigger_down_at(f.at(0ms));
  EXPECT_EQ(f.session->resolution(), HoldResolution::DeclinedInFlight);
  EXPECT_EQ(f.session->press_id(), 0u);  // no press id consumed
  EXPECT_FALSE(f.probe->press_in_flight());
  EXPECT_TRUE(f.session->on_trigger_up_at(f.at(500ms)));
  EXPECT_EQ(f.session->resolution(), HoldResolution::DeclinedInFlight);
  // Only the decline and its release, which leave the running recording alone.
  EXPECT_EQ(f.drain(), (std::vector<E>{E::Declined, E::DeclinedReleased}));
  // The drain above fed both edges to the coordinator, so an unchanged state shows that it ignores
  // them.
  EXPECT_EQ(f.coordinator->state(), CoordinatorState::Recording);

  // The release at 500 ms ended the declined press, so this one belongs to no press and is not
  // claimed.
  EXPECT_FALSE(f.session->on_trigger_up_at(f.at(600ms)));
  EXPECT_EQ(f.session->resolution(), HoldResolution::UntrackedUp);

  HoldFixture g(HoldToTalkKey::Fn);
  g.session->on_trigger_down_at(g.at(0ms));
  const uint64_t id = g.session->press_id();
  // A second down without a release is key repeat: it keeps the press id and sends no second
  // `Pressed`.
  g.session->on_trigger_down_at(g.at(30ms));
  EXPECT_EQ(g.session->resolution(), HoldResolution::AutorepeatDown);
  EXPECT_EQ(g.session->press_id(), id);
  EXPECT_EQ(g.drain(), std::vector<E>{E::Pressed});
}

// Without a timer the press commits on key-down, for either kind of key, and one warning names the
// key concerned.
TEST(HoldSession, TimerThatCannotArmCommitsAtOnce) {
  for (HoldToTalkKey key : {HoldToTalkKey::Fn, HoldToTalkKey::NumpadEnter}) {
    HoldFixture f(key, false, /*timer_arms=*/false);
    log::ScopedCapture logs;
    f.session->on_trigger_down_at(f.at(0ms));
    EXPECT_EQ(f.session->resolution(), HoldResolution::Committed);
    EXPECT_TRUE(f.probe->press_committed(f.session->press_id()));
    EXPECT_FALSE(f.probe->overlay_delay_epoch());
    ASSERT_EQ(logs->events().size(), 1u);
    EXPECT_EQ(logs->events()[0].level, log::Level::Warn);
    EXPECT_EQ(logs->events()[0].field("hold_to_talk_key"), key == HoldToTalkKey::Fn ? "\"fn\"" : "\"numpad_enter\"");
    // With a working timer, this key would discard an Fn press and the 50 ms release would be a
    // Numpad Enter tap. Here both keys must still end in `Released`.
    f.session->on_other_key_down_at(f.at(10ms));  // protection is off for this press
    f.session->on_trigger_up_at(f.at(50ms));      // even a quick tap dictates
    EXPECT_EQ(f.drain(), (std::vector<E>{E::Pressed, E::Released}));
    EXPECT_FALSE(f.session->take_replay_enter());
  }
}

TEST(HoldSession, ClockEarlierThanPressCountsAsNotElapsed) {
  HoldFixture f(HoldToTalkKey::Fn);
  f.session->on_trigger_down_at(f.at(1s));
  // The poll is one second earlier than the press. If that difference wrapped into a huge
  // duration, it would pass for a long hold and commit.
  f.session->poll_window_elapsed_at(f.at(0ms));
  EXPECT_FALSE(f.probe->press_resolved(f.session->press_id()));
  f.session->on_trigger_up_at(f.at(0ms));
  EXPECT_EQ(f.drain(), (std::vector<E>{E::Pressed, E::Cancelled}));
}

TEST(HoldSession, ResetRequestResynchronisesSilently) {
  HoldFixture f(HoldToTalkKey::Fn);
  f.session->on_trigger_down_at(f.at(0ms));
  f.drain();
  // The request only waits on the probe until the session handles its next key event. Here that is
  // the release: the session resyncs first, so a two-second hold that would have ended in
  // `Released` sends nothing and is not claimed.
  f.probe->request_reset();
  log::ScopedCapture logs;
  EXPECT_FALSE(f.session->on_trigger_up_at(f.at(2s)));  // handled from idle
  EXPECT_EQ(f.session->resolution(), HoldResolution::UntrackedUp);
  EXPECT_TRUE(f.drain().empty());
  EXPECT_FALSE(f.probe->press_in_flight());
  EXPECT_TRUE(logs->contains_message("hold-to-talk source resynced after an ended session (lost key-up)"));
}

// A press declined during a dictation that then ends (and asks for a resync) is still down:
// its release is still the declined press's, whatever key event resynced first.
TEST(HoldSession, ResetKeepsADeclinedPressUntilItsRelease) {
  HoldFixture f(HoldToTalkKey::Fn);
  f.coordinator->handle_event(HotkeyEvent{std::nullopt, f.t0, HotkeyRole::Markdown, E::Pressed});  // recording
  f.session->on_trigger_down_at(f.at(0ms));
  f.coordinator->handle_event(HotkeyEvent{std::nullopt, f.t0, HotkeyRole::Markdown, E::Ended});  // processing
  f.probe->request_reset();
  // The unrelated key uses up the reset request before the release arrives. If the resync also
  // forgot the declined press, the release would count as untracked and `DeclinedReleased` would
  // never be sent.
  f.session->on_other_key_down_at(f.at(1s));  // resyncs
  EXPECT_TRUE(f.session->on_trigger_up_at(f.at(2s)));
  EXPECT_EQ(f.session->resolution(), HoldResolution::DeclinedInFlight);
  EXPECT_EQ(f.drain(), (std::vector<E>{E::Declined, E::DeclinedReleased}));
  EXPECT_EQ(f.coordinator->state(), CoordinatorState::Processing);
  EXPECT_FALSE(f.session->on_trigger_up_at(f.at(3s)));  // nothing is down any more
  EXPECT_EQ(f.session->resolution(), HoldResolution::UntrackedUp);
}

TEST(HoldSession, ProbeRefusedPressAndReset) {
  HoldUiProbe p;
  p.note_refused_press(7);
  // Asking with the wrong id must leave the note for press 7 in place; asking with the right id
  // consumes it.
  EXPECT_FALSE(p.take_refused_press(8));
  EXPECT_TRUE(p.take_refused_press(7));
  EXPECT_FALSE(p.take_refused_press(7));
  // Press 3 is given both a commit and a refusal so that the reset has each kind of record to
  // clear.
  p.commit(3);
  p.note_refused_press(3);
  p.reset();
  EXPECT_FALSE(p.press_resolved(3));
  EXPECT_FALSE(p.take_refused_press(3));
  EXPECT_EQ(p.recording_trigger(), UiTrigger::Chord);
}

TEST(HoldSession, SamePhysicalKeyAsTheDictateTriggerIsACollision) {
  struct Case {
    HoldToTalkKey key;
    std::string dictate;
    bool collides;
  };
  // Matching ignores case and outer spaces, and accepts "control", "alt" and "Option" for the
  // right-hand keys. A chord does not collide with Fn, and plain Enter is a different key from
  // Numpad Enter.
  const std::vector<Case> cases = {
      {HoldToTalkKey::Fn, " FN ", true},
      {HoldToTalkKey::RightCtrl, "control", true},
      {HoldToTalkKey::RightAlt, "Option", true},
      {HoldToTalkKey::RightAlt, "alt", true},
      {HoldToTalkKey::Fn, "super+shift+Space", false},
      {HoldToTalkKey::NumpadEnter, "Enter", false},
      {HoldToTalkKey::RightCtrl, "shift", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictate);
    // The two checks ask the same question from opposite sides, so they must agree on each pair.
    EXPECT_EQ(hold_key_collides_with_dictate(c.key, c.dictate).has_value(), c.collides);
    EXPECT_EQ(dictate_collides_with_hold_key(c.dictate, c.key).has_value(), c.collides);
  }
  // Each message names the shortcut that already holds the key, so the two directions need
  // different wording.
  EXPECT_EQ(hold_key_collides_with_dictate(HoldToTalkKey::Fn, "fn"),
            "Fn is the dictation shortcut. Change it in Dictation › Settings.");
  EXPECT_EQ(dictate_collides_with_hold_key("Ctrl", HoldToTalkKey::RightCtrl),
            "ctrl is the hold-to-talk shortcut. Change it in Dictation › Settings.");
  // With no hold key set there is nothing to collide with.
  EXPECT_FALSE(dictate_collides_with_hold_key("fn", std::nullopt));
}

}  // namespace
}  // namespace dravo::hotkey
