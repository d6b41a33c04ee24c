/*
 * Checks the JSON of the stages, the overlay's click handling, the hide watchdog and the level
 * forwarder. A fake UI records what it is asked to do, and a gated sleeper holds the watchdog
 * threads until the test releases them, so a test can place a new show inside the waiting time.
 * Threads are awaited by the sleeps they start or the events they emit before results are
 * compared.
 */
#include "core/hotkey/dictation_state.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/hotkey/test_fakes.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::FakeUi;
using testing::GateSleeper;

// Compares whole strings, so a changed key order fails as well as a missing key.
TEST(DictationState, PayloadKeysInOrderForEveryStage) {
  using P = DictationStatePayload;
  using S = DictationStage;
  struct Case {
    P payload;
    std::string json;
  };
  const std::vector<Case> cases = {
      {P::idle(), R"({"stage":"idle"})"},
      {P::recording(1700, UiTrigger::Hold), R"({"stage":"recording","startedAtMs":1700,"trigger":"hold"})"},
      {P::recording(1700, UiTrigger::Chord, NoSoundView{NoSoundReason::NoSignal, 31700, 3, true}),
       R"({"stage":"recording","startedAtMs":1700,"trigger":"chord","noSound":{"reason":"no_signal","deadlineMs":31700,"epoch":3,"canClick":true}})"},
      {P::with_start(S::Transcribing, 5), R"({"stage":"transcribing","startedAtMs":5})"},
      {P::with_start(S::Cleaning, 6), R"({"stage":"cleaning","startedAtMs":6})"},
      {P::with_start(S::Meeting, 7), R"({"stage":"meeting","startedAtMs":7})"},
      {P::of(S::Delivered), R"({"stage":"delivered"})"},
      {P::of(S::OnClipboard), R"({"stage":"on_clipboard"})"},
      {P::failed(false), R"({"stage":"failed","rawKept":false})"},
      {P::of(S::NoSpeech), R"({"stage":"no_speech"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload.to_json(), c.json);
  EXPECT_EQ(level_tick_json(LevelMessage{-3.5, -20.0, false}), R"({"peakDbfs":-3.5,"rmsDbfs":-20.0,"isSilent":false})");
}

TEST(DictationState, OverlayTakesClicksOnlyForAClickableAlert) {
  FakeUi ui;
  log::ScopedCapture logs;
  emit_dictation_state(
      ui, DictationStatePayload::recording(1, UiTrigger::Chord, NoSoundView{NoSoundReason::Silence, 2, 1, true}));
  emit_dictation_state(
      ui, DictationStatePayload::recording(1, UiTrigger::Chord, NoSoundView{NoSoundReason::Silence, 2, 1, false}));
  emit_dictation_state(ui, DictationStatePayload::failed(true));
  // Of the three emissions one has a clickable alert. The other two, an alert that can't be
  // clicked and a failed stage, must both switch clicks off.
  EXPECT_EQ(ui.count("clicks:1"), 1u);
  EXPECT_EQ(ui.count("clicks:0"), 2u);
  EXPECT_EQ(ui.entries()[0].what, "clicks:1");  // decided before the emission
  // A failing emission is logged and does not reach the caller as an error.
  ui.fail_emits = true;
  emit_dictation_state(ui, DictationStatePayload::idle());
  EXPECT_TRUE(logs->contains_message("failed to emit dictation-state event"));
}

// Runs one watchdog to its end and overtakes a second with a new show.
TEST(DictationState, HideWatchdogWaitsItsDelayAndYieldsToANewerShow) {
  auto ui = std::make_shared<FakeUi>();
  GateSleeper gate;
  OverlayContext ctx{ui, std::make_shared<std::atomic<uint64_t>>(0), gate.sleeper()};

  // A failed dictation lingers 1,220 ms, then hides and says idle.
  spawn_overlay_hide_watchdog(ctx, DictationStatePayload::failed(false));
  // Waiting for the sleep to start makes sure the thread has recorded its delay before it is read.
  ASSERT_TRUE(gate.wait_started(1));
  EXPECT_EQ(gate.durations()[0], 1220ms);
  EXPECT_EQ(ui->payloads("dictation-state"), std::vector<std::string>{R"({"stage":"failed","rawKept":false})"});
  gate.release_one();
  // The watchdog hides before it emits idle, so once the second event has arrived the hide must
  // already be counted.
  ASSERT_TRUE(ui->wait_for("dictation-state", 2));
  EXPECT_EQ(ui->count("hide"), 1u);
  EXPECT_EQ(ui->payloads("dictation-state")[1], R"({"stage":"idle"})");

  // A delivered dictation followed by a new press within 620 ms: the old watchdog does nothing.
  ui->clear();
  spawn_overlay_hide_watchdog(ctx, DictationStatePayload::of(DictationStage::Delivered));
  ASSERT_TRUE(gate.wait_started(2));
  EXPECT_EQ(gate.durations()[1], 620ms);
  // The second watchdog took generation 2; this show moves it to 3, so the thread finds a mismatch
  // when it is released.
  show_overlay_and_emit(ctx, DictationStatePayload::recording(9, UiTrigger::Hold));
  gate.release_one();
  // Its hide callback is empty, so it can't add to the hide count checked below. It emits the idle
  // payload itself, at once.
  spawn_overlay_hide_watchdog_with(ctx, DictationStatePayload::idle(), [] {});  // a later marker to sync on
  ASSERT_TRUE(gate.wait_started(3));
  EXPECT_EQ(ui->count("hide"), 0u);
  // Exactly three events: a further idle would mean that the overtaken watchdog had carried on.
  EXPECT_EQ(
      ui->payloads("dictation-state"),
      (std::vector<std::string>{R"({"stage":"delivered"})", R"({"stage":"recording","startedAtMs":9,"trigger":"hold"})",
                                R"({"stage":"idle"})"}));
}

// Sends one level through the channel, then drops the sender, which ends the forwarding loop.
TEST(DictationState, LevelForwarderRelaysUntilTheCaptureDropsItsSender) {
  auto ui = std::make_shared<FakeUi>();
  auto [tx, rx] = rt::channel<LevelMessage>(4);
  spawn_level_tick_forwarder(ui, std::move(rx));
  (void)tx.try_send(LevelMessage{-1.0, -2.0, true});
  ASSERT_TRUE(ui->wait_for("capture-level-tick", 1));
  EXPECT_EQ(ui->payloads("capture-level-tick")[0], R"({"peakDbfs":-1.0,"rmsDbfs":-2.0,"isSilent":true})");
  { auto drop = std::move(tx); }
  // The thread ends; nothing further arrives.
  std::this_thread::sleep_for(2ms);
  // Still one event: the end of the channel must not be relayed as a level.
  EXPECT_EQ(ui->count("capture-level-tick"), 1u);
}

}  // namespace
}  // namespace dravo::hotkey
