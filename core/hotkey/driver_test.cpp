/*
 * Drives the hotkey driver over in-memory fakes and checks what reaches the coordinator, the
 * overlay, the notices and the capture sink. A test sends edges straight to handle() on its own
 * thread and moves the clock by hand, so ticks come without real waiting. Captures are collected
 * and overlays hidden in the background, so those results are awaited before they are read. The
 * tests go from whole dictations through declined holds and refused starts to the no-sound
 * countdown; one of them runs the real thread on the system clock.
 */
#include "core/base/clock.h"
#include "core/hotkey/driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/log_capture.h"
#include "core/hotkey/driver_fakes.h"
#include "core/hotkey/test_fakes.h"

namespace dravo::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::FakeUi;

// The model the fake host selects by default. The catalogue gives it engine choice 1, segment by
// segment, while the streaming model below has choice 0.
constexpr const char* kSegModel = "parakeet-tdt-0.6b-v3-int8-prs";
constexpr const char* kStreamModel = "nemotron-speech-streaming-en-0.6b";

// A driver over fakes, on a clock that moves only when the test says so.
// The rig's time: the test moves it; the wall clock stands still.
struct RigClock final : dravo::Clock {
  // Shared with the rig, so moving the rig's time is seen by the driver at once.
  std::shared_ptr<Clock::time_point> at;
  explicit RigClock(std::shared_ptr<Clock::time_point> t) : at(std::move(t)) {}
  time_point now() const override { return *at; }
  // Constant, so that a test can spell out the exact payload of a stage that carries a start time.
  uint64_t unix_ms() const override { return 1'700'000'000'000; }
  // Moves the time instead of waiting. The method can be const because it writes through the
  // pointer and not to the member.
  void sleep_for(std::chrono::nanoseconds d) const override { *at += d; }
};

// The fakes are built by the member initialisers, which run before the constructor body; context()
// can therefore hand them all to the driver there.
struct Rig {
  explicit Rig(std::vector<CatalogueEntry> catalogue = dictation_catalogue()) {
    auto [tx, rx] = rt::unbounded_channel<HotkeyEvent>();
    sender = tx;
    events = std::move(rx);  // the test plays the driver's receive loop
    driver = std::make_unique<HotkeyDriver>(context(std::move(catalogue)));
  }
  // The receiver is left out on purpose of the shared setup: a test that wants the driver's own
  // loop moves the rig's events in itself. A second context shares the same fakes, so its driver
  // reports to the same sink and coordinator.
  DriverContext context(std::vector<CatalogueEntry> catalogue = dictation_catalogue()) {
    DriverContext ctx;
    ctx.coordinator = coordinator;
    ctx.sender = sender;
    ctx.prewarmer = prewarmer;
    ctx.sink = sink;
    ctx.recognizer = recognizer;
    ctx.capture = capture;
    ctx.remove_all_data = wipe;
    ctx.probe = probe;
    ctx.background = OrphanGauge::create();
    ctx.keep_recording = keep;
    ctx.notifier = notifier;
    ctx.cancel_shortcut = shortcut;
    ctx.host = host;
    ctx.overlay = overlay;
    // Returns at once, so the polls of a deferred refusal notice cost no real time.
    ctx.notice_sleep = [](std::chrono::nanoseconds) {};
    ctx.catalogue = std::move(catalogue);
    ctx.clock = std::make_shared<RigClock>(now);
    return ctx;
  }
  // Without an epoch the edge counts as a physical one, which the driver does not check against
  // the live session.
  HotkeyEvent edge(HotkeyEdge e, HotkeyRole role = HotkeyRole::Dictate, std::optional<uint64_t> epoch = {}) {
    return {epoch, *now, role, e};
  }
  void press() { driver->handle(edge(HotkeyEdge::Pressed)); }
  void release() { driver->handle(edge(HotkeyEdge::Released)); }
  void advance(Clock::duration d) { *now += d; }
  // Runs countdown ticks until `until` has passed, handling an Ended event it makes.
  void tick_until(Clock::time_point until) {
    // Jumps from deadline to deadline. When the next one lies past the limit the clock stays at
    // the last tick, so a following call counts its span from there. The loop also ends once a
    // handled event has removed the countdown.
    while (auto next = driver->next_tick()) {
      if (*next > until) return;
      *now = *next;
      if (auto ended = driver->tick()) driver->handle(*ended);
    }
  }
  std::vector<std::string> notice_codes() {
    std::vector<std::string> out;
    for (auto& n : notifier->notices.items()) out.push_back(n.code);
    return out;
  }

  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::time_point() + 1h);
  std::shared_ptr<SharedCoordinator> coordinator = std::make_shared<SharedCoordinator>(false);
  std::shared_ptr<testing::FakePrewarmer> prewarmer = std::make_shared<testing::FakePrewarmer>();
  std::shared_ptr<testing::FakeSink> sink = std::make_shared<testing::FakeSink>();
  std::shared_ptr<testing::FakeRecognizer> recognizer = std::make_shared<testing::FakeRecognizer>();
  std::shared_ptr<testing::FakeDictationCapture> capture = std::make_shared<testing::FakeDictationCapture>();
  std::shared_ptr<std::atomic<bool>> wipe = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<HoldUiProbe> probe = std::make_shared<HoldUiProbe>();
  std::shared_ptr<std::atomic<uint64_t>> keep = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<testing::FakeNotifier> notifier = std::make_shared<testing::FakeNotifier>();
  std::shared_ptr<testing::FakeCancelShortcut> shortcut = std::make_shared<testing::FakeCancelShortcut>();
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  // The sleeper does nothing, so the hide watchdog finishes without its delay. It still works in
  // the background, which is why tests wait for "hide".
  OverlayContext overlay{ui, std::make_shared<std::atomic<uint64_t>>(0), [](std::chrono::nanoseconds) {}};
  EventSender sender;
  EventReceiver events;
  std::unique_ptr<HotkeyDriver> driver;
};

TEST(HotkeyDriver, PressAndReleaseDeliverOneCapture) {
  log::ScopedCapture logs;
  Rig rig;
  rig.press();
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Recording);
  EXPECT_TRUE(rig.driver->holds_capture());
  // The epoch starts at 0 and the first recording makes it 1; later tests stamp their synthetic
  // edges by this count.
  EXPECT_EQ(rig.driver->epoch(), 1u);
  EXPECT_EQ(rig.prewarmer->calls, (std::vector<std::pair<std::string, uint8_t>>{{kSegModel, 1}}));
  EXPECT_EQ(rig.host->notes_cancelled, 1);
  ASSERT_EQ(rig.shortcut->registered.size(), 1u);
  // A ULID is written as 26 characters.
  EXPECT_EQ(rig.shortcut->registered[0].size(), 26u);
  // Compares the whole list, so a second stage sent during the start would fail here too.
  EXPECT_EQ(rig.ui->payloads("dictation-state"),
            std::vector<std::string>{DictationStatePayload::recording(1'700'000'000'000, UiTrigger::Chord).to_json()});
  EXPECT_FALSE(rig.driver->has_countdown());  // safety net off

  rig.advance(2s);
  rig.release();
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Processing);
  // The driver has let go of the capture although its collection may still be running.
  EXPECT_FALSE(rig.driver->holds_capture());
  EXPECT_EQ(rig.shortcut->unregistered, 1);
  EXPECT_EQ(rig.ui->payloads("dictation-state").back(),
            DictationStatePayload::with_start(DictationStage::Transcribing, 1'700'000'000'000).to_json());
  // Collection runs off the test's thread, so the record has to be awaited before its fields are
  // read.
  ASSERT_TRUE(rig.sink->records.wait_for(1));
  const CaptureRecord& r = rig.sink->records.items()[0];
  // The id given to the cancel shortcut at the press is the one the record carries, so both belong
  // to one dictation.
  EXPECT_EQ(r.trace_id, rig.shortcut->registered[0]);
  EXPECT_TRUE(std::holds_alternative<CaptureRecorded>(r.outcome.v));
  EXPECT_EQ(r.model_id, kSegModel);
  EXPECT_EQ(r.engine_choice, 1);
  EXPECT_FALSE(r.markdown);
  EXPECT_TRUE(r.fast_path.has_value());

  std::vector<std::string> actions;
  for (const auto& e : logs->events())
    if (e.message == "hotkey edge") actions.push_back(e.field("action"));
  // One log line per handled edge, the press and the release, however much work each one sets off.
  EXPECT_EQ(actions.size(), 2u);
}

// The window focused at the stopping edge travels with the capture to the pipeline; a
// stop that names none (an automatic stop) leaves it to the pipeline, with the press's
// focus beside it for a hold whose release never came.
TEST(HotkeyDriver, TheFocusAtTheStoppingEdgeReachesTheRecord) {
  const std::optional<uint64_t> cases[] = {uint64_t{0x2a00007}, std::nullopt};
  for (const auto& focus : cases) {
    Rig rig;
    HotkeyEvent down = rig.edge(HotkeyEdge::Pressed);
    down.focus = 0x1111;  // the press's focus is not where the text goes
    rig.driver->handle(down);
    HotkeyEvent up = rig.edge(HotkeyEdge::Released);
    up.focus = focus;
    rig.driver->handle(up);
    ASSERT_TRUE(rig.sink->records.wait_for(1));
    // With no focus at the release the record must stay empty here and must not fall back to the
    // press's 0x1111, which has its own field.
    EXPECT_EQ(rig.sink->records.items()[0].focus_at_release, focus);
    EXPECT_EQ(rig.sink->records.items()[0].focus_at_start, 0x1111u);
  }
}

TEST(HotkeyDriver, MarkdownBindingMarksTheRecord) {
  Rig rig;
  rig.driver->handle(rig.edge(HotkeyEdge::Pressed, HotkeyRole::Markdown));
  // The coordinator holds on to the role that started the recording, so this release gives no stop
  // and the capture goes on.
  rig.driver->handle(rig.edge(HotkeyEdge::Released, HotkeyRole::Dictate));  // another binding's edge
  EXPECT_TRUE(rig.driver->holds_capture());
  rig.driver->handle(rig.edge(HotkeyEdge::Released, HotkeyRole::Markdown));
  ASSERT_TRUE(rig.sink->records.wait_for(1));
  EXPECT_TRUE(rig.sink->records.items()[0].markdown);
}

// A release while idle leads to no action, but handle() logs the edge before it looks at the
// action, so the log still shows that the key was seen.
TEST(HotkeyDriver, IgnoredReleaseStillLogsOneEdge) {
  log::ScopedCapture logs;
  Rig rig;
  rig.release();
  ASSERT_TRUE(logs->contains_message("hotkey edge"));
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
  EXPECT_EQ(rig.capture->starts.load(), 0);
}

TEST(HotkeyDriver, EscapeCancelsAndDeliversNothing) {
  log::ScopedCapture logs;
  Rig rig;
  rig.press();
  rig.driver->handle(rig.edge(HotkeyEdge::Pressed, HotkeyRole::Cancel));
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
  EXPECT_FALSE(rig.driver->holds_capture());
  EXPECT_TRUE(logs->contains_message("capture cancelled by user"));
  // A cancelled recording is cut without a tail, as no further speech is wanted.
  EXPECT_EQ(rig.capture->script->stops.at(0).tail, 0ns);
  EXPECT_EQ(rig.shortcut->unregistered, 1);
  ASSERT_TRUE(rig.ui->wait_for("hide", 1));
  // Absence cannot be awaited, so a short pause gives a wrongly started collection the chance to
  // deliver before the count is read.
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(rig.sink->records.size(), 0u);
}

TEST(HotkeyDriver, TapDiscardLogsAtDebug) {
  log::ScopedCapture logs;
  Rig rig;
  // Marks the coming press as provisional, meaning that it may still turn out to be a tap.
  rig.probe->set_pending(1);
  rig.press();
  // The mark must be there before the Cancelled edge is handled, because the driver takes it then
  // to choose between the two log messages.
  rig.probe->mark_discarded(1);
  rig.driver->handle(rig.edge(HotkeyEdge::Cancelled));
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
  auto events = logs->events();
  auto it = std::find_if(events.begin(), events.end(), [](const log::CapturedEvent& e) {
    return e.message == "provisional capture discarded after hold/tap resolution";
  });
  ASSERT_NE(it, events.end());
  EXPECT_EQ(it->level, log::Level::Debug);
  EXPECT_FALSE(logs->contains_message("capture cancelled by user"));
}

TEST(HotkeyDriver, FailureDuringRecordingNotifiesOnceAndStillCollects) {
  Rig rig;
  rig.press();
  // The request holds the callbacks the capture was opened with, so the test can play the
  // capture's side and report a failure.
  auto request = rig.capture->last_request;
  request->report_failure(static_cast<uint8_t>(SessionFailureCause::Capture), "mic unplugged");
  auto ended = rig.driver->epoch();
  // The failure alone tells the user nothing in this test; the Ended edge with the session's own
  // epoch and role makes the driver look at it.
  rig.driver->handle(rig.edge(HotkeyEdge::Ended, HotkeyRole::Dictate, ended));
  ASSERT_TRUE(rig.notifier->notices.wait_for(1));
  const Notice& n = rig.notifier->notices.items()[0];
  EXPECT_EQ(n.title, "Dravo: dictation failed");
  EXPECT_EQ(n.code, "dictation-failure");
  EXPECT_EQ(n.click_action, click::kSettingsDevices);
  // Processing and not Idle: what was recorded before the failure is still collected.
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Processing);
  const auto states = rig.ui->payloads("dictation-state");
  // stop() sees the failure and leaves the transcribing stage out, so the failed stage is not
  // painted over.
  for (const auto& p : states) EXPECT_EQ(p.find("transcribing"), std::string::npos);
  EXPECT_NE(std::find(states.begin(), states.end(), DictationStatePayload::failed(false).to_json()), states.end());
  ASSERT_TRUE(rig.sink->records.wait_for(1));
  // A microphone that has failed has no tail worth waiting for.
  EXPECT_EQ(rig.capture->script->stops.at(0).tail, 0ns);
  // The same failure told again (the pipeline's call) posts nothing more.
  notify_live_failure(*rig.notifier, OverlayContext{rig.ui, std::make_shared<std::atomic<uint64_t>>(0)}, "T",
                      rig.sink->records.items()[0].failure);
  // The record's copy of the failure shares the claim already made by the driver, so the second
  // call returns early.
  EXPECT_EQ(rig.notifier->notices.size(), 1u);
  EXPECT_NE(n.body.find("report a bug"), std::string::npos);
}

TEST(HotkeyDriver, NoMicrophoneSaysSoRatherThanAskingForABugReport) {
  Rig rig;
  rig.press();
  // The text before the colon is what counts: it matches the driver's prefix and replaces the
  // request for a bug report.
  rig.capture->last_request->report_failure(static_cast<uint8_t>(SessionFailureCause::Capture),
                                            "no input device: no usable microphone was found");
  rig.driver->handle(rig.edge(HotkeyEdge::Ended, HotkeyRole::Dictate, rig.driver->epoch()));
  ASSERT_TRUE(rig.notifier->notices.wait_for(1));
  const Notice& n = rig.notifier->notices.items()[0];
  EXPECT_EQ(n.title, "Dravo: dictation failed");
  EXPECT_EQ(n.body,
            "No microphone found, so nothing was recorded. Connect a microphone, or choose one in Settings \u203a "
            "Devices.");
  EXPECT_EQ(n.click_action, click::kSettingsDevices);
  EXPECT_EQ(n.code, "dictation-failure");
}

TEST(HotkeyDriver, LateAndStaleSyntheticEndsAreSilent) {
  log::ScopedCapture logs;
  Rig rig;
  rig.press();
  rig.release();
  rig.coordinator->finish_processing();  // the pipeline's end-of-run guard
  rig.capture->last_request->report_failure(1, "late");
  // No new press has come, so epoch 1 still matches and the edge is not dropped. The failure stays
  // untold because the coordinator is Idle by now.
  rig.driver->handle(rig.edge(HotkeyEdge::Ended, HotkeyRole::Dictate, 1));
  rig.press();  // epoch 2
  // This time the live epoch is 2, so the same edge is dropped before the coordinator sees it and
  // the new recording goes on.
  rig.driver->handle(rig.edge(HotkeyEdge::Ended, HotkeyRole::Dictate, 1));
  EXPECT_TRUE(logs->contains_message("dropped a synthetic edge stamped for a capture session that is no longer live"));
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Recording);
  EXPECT_EQ(rig.notifier->notices.size(), 0u);
}

TEST(HotkeyDriver, CaptureStopRequestEndsTheRecording) {
  Rig rig;
  rig.press();
  // The request only puts an edge on the channel. The stop itself happens when that edge is
  // handled, so it stays on the driver's side.
  rig.capture->last_request->stop_request();
  auto ended = rig.events.try_recv();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->epoch, 1u);
  EXPECT_EQ(ended->edge, HotkeyEdge::Ended);
  rig.driver->handle(*ended);
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Processing);
  ASSERT_TRUE(rig.sink->records.wait_for(1));
  // A stop request of a session the driver has moved past sends nothing.
  rig.coordinator->finish_processing();
  auto old = rig.capture->last_request;
  rig.press();
  // This request belongs to epoch 1 while the driver is at 2, so the check lies in the request
  // itself and the channel stays empty.
  old->stop_request();
  EXPECT_FALSE(rig.events.try_recv());
}

// Covers two ways to have no capture: an open that fails, which still sends a record with the
// error, and a stop for which the driver holds nothing.
TEST(HotkeyDriver, StopWithNoCaptureReturnsToIdle) {
  Rig rig;
  rig.capture->open_error = "audio device error: no input device";
  rig.press();
  ASSERT_TRUE(rig.sink->records.wait_for(1));
  auto* failed = std::get_if<CaptureFailed>(&rig.sink->records.items()[0].outcome.v);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "audio device error: no input device");
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
  // A coordinator that stops with nothing held goes back to idle and hides the overlay.
  rig.coordinator->with([&](Coordinator& c) { c.handle_event(rig.edge(HotkeyEdge::Pressed)); });
  // The press above went to the coordinator alone, so it reads Recording while the driver has no
  // capture. The stop then has to finish the processing itself, as no record will follow.
  rig.release();
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
  EXPECT_TRUE(rig.ui->wait_for("hide", 1));
}

// A hold pressed while the last dictation is still being processed records nothing and
// says so at once: on the overlay that shows that dictation, else in a notice. Pressed
// during a recording it is told nothing: that recording hears the speech.
TEST(HotkeyDriver, AHoldDeclinedInFlightIsToldAtOnce) {
  // Transcribing is a normal stop, FailedUnshown a stop whose overlay never showed transcribing,
  // and Recording a dictation still under way. The middle one separates a busy coordinator from a
  // bar that can carry the sentence.
  enum class Before { Transcribing, FailedUnshown, Recording };
  struct Case {
    Before before;
    bool overlay_sentence;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {Before::Transcribing, true, {}},
      {Before::FailedUnshown, false, {"dictation-failure", "previous-dictation-finishing"}},
      {Before::Recording, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    log::ScopedCapture logs;
    Rig rig;
    // The hold session writes its edges to the rig's channel, and pump() then plays the driver's
    // loop until the channel is empty.
    HoldToTalkSession hold(HoldToTalkKey::RightCtrl, rig.sender, rig.coordinator, rig.probe,
                           std::make_unique<PollingHoldWindowTimer>());
    auto pump = [&] {
      while (auto e = rig.events.try_recv()) rig.driver->handle(*e);
    };
    rig.press();  // a chord dictation
    if (c.before == Before::FailedUnshown) {
      rig.capture->last_request->report_failure(static_cast<uint8_t>(SessionFailureCause::Capture), "mic unplugged");
      rig.driver->handle(rig.edge(HotkeyEdge::Ended, HotkeyRole::Dictate, rig.driver->epoch()));
      ASSERT_TRUE(rig.notifier->notices.wait_for(1));
    } else if (c.before == Before::Transcribing) {
      rig.release();
    }
    const CoordinatorState state = rig.coordinator->state();
    const std::string sentence = DictationStatePayload::of(DictationStage::HoldDeclined).to_json();
    // Pins the wire form as well, because the other checks compare against the same function that
    // made the payload.
    EXPECT_EQ(sentence, R"({"stage":"hold_declined"})");
    auto sentences = [&] {
      const auto states = rig.ui->payloads("dictation-state");
      return std::count(states.begin(), states.end(), sentence);
    };
    // Counted before the hold, so the later check sees whether the refusal itself opened the
    // overlay.
    const size_t shows = rig.ui->count("show");

    hold.on_trigger_down_at(*rig.now);
    pump();
    EXPECT_EQ(hold.resolution(), HoldResolution::DeclinedInFlight);
    EXPECT_EQ(rig.coordinator->state(), state);
    EXPECT_EQ(rig.driver->epoch(), 1u);  // no recording for this hold
    EXPECT_EQ(rig.driver->holds_capture(), c.before == Before::Recording);
    EXPECT_EQ(sentences(), c.overlay_sentence ? 1 : 0);
    if (c.overlay_sentence) {
      EXPECT_EQ(rig.ui->payloads("dictation-state").back(), sentence);
    }
    EXPECT_EQ(rig.ui->count("show"), shows);  // said on the overlay already up, never shown for it
    // The failed case lists its own failure notice first and the refusal second. The other two
    // expect none, so a refusal told twice would show up here.
    EXPECT_EQ(rig.notice_codes(), c.notices);
    EXPECT_EQ(
        logs->contains_message(
            "hold-to-talk press declined: the last dictation is still being processed, nothing records this hold"),
        c.before != Before::Recording);

    // The release comes two seconds later, long enough for a real hold, and must still leave the
    // state and the epoch as they were.
    hold.on_trigger_up_at(*rig.now + 2s);  // its release stops nothing
    pump();
    EXPECT_EQ(rig.coordinator->state(), state);
    EXPECT_EQ(rig.driver->epoch(), 1u);
    EXPECT_EQ(sentences(), c.overlay_sentence ? 1 : 0);
  }
}

// A hold declined while the last dictation is transcribed is told until its release: after
// that dictation's final stage the bar goes back to saying so instead of hiding, and the
// release hides it and ends nothing else.
TEST(HotkeyDriver, ADeclinedHoldIsToldUntilItsRelease) {
  Rig rig;
  HoldToTalkSession hold(HoldToTalkKey::RightCtrl, rig.sender, rig.coordinator, rig.probe,
                         std::make_unique<PollingHoldWindowTimer>());
  auto pump = [&] {
    while (auto e = rig.events.try_recv()) rig.driver->handle(*e);
  };
  const std::string declined = DictationStatePayload::of(DictationStage::HoldDeclined).to_json();
  const std::string idle = DictationStatePayload::idle().to_json();
  rig.press();  // a chord dictation, then its release: transcribing
  rig.release();
  ASSERT_EQ(rig.coordinator->state(), CoordinatorState::Processing);
  hold.on_trigger_down_at(*rig.now);
  pump();
  ASSERT_EQ(rig.ui->payloads("dictation-state").back(), declined);

  // The dictation ends while the key is held: its final stage, then its hide watchdog.
  const size_t states = rig.ui->count("dictation-state");
  // Goes idle as the pipeline would at its end. The flag for the declined hold is still set, since
  // its key has not been released.
  rig.coordinator->with([](Coordinator& c) { c.finish_processing(); });
  spawn_overlay_hide_watchdog(rig.overlay, DictationStatePayload::of(DictationStage::Delivered));
  // Two more stages: the delivered one, and then the declined sentence that the watchdog puts back
  // in place of hiding.
  ASSERT_TRUE(rig.ui->wait_for("dictation-state", states + 2));
  EXPECT_EQ(rig.ui->payloads("dictation-state").back(), declined);
  // Taken before the release, so that exactly one hide can be credited to it.
  const size_t hides = rig.ui->count("hide");

  hold.on_trigger_up_at(*rig.now + 3s);
  pump();
  // The idle stage at once, and again once its watchdog has hidden the bar.
  ASSERT_TRUE(rig.ui->wait_for("dictation-state", states + 4));
  EXPECT_EQ(rig.ui->payloads("dictation-state").back(), idle);
  // One hide for the release: the watchdog of the finished dictation did not hide the bar while
  // the key was held.
  EXPECT_EQ(rig.ui->count("hide"), hides + 1);
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
  EXPECT_EQ(rig.driver->epoch(), 1u);  // the release started nothing
  EXPECT_FALSE(rig.driver->holds_capture());
  EXPECT_TRUE(rig.notifier->notices.items().empty());

  // A dictation that starts while a declined hold is told ends as any other: hidden.
  hold.on_trigger_down_at(*rig.now + 4s);  // idle now: this press records
  pump();
  EXPECT_EQ(rig.driver->epoch(), 2u);
  // The earlier release took the flag and this press was accepted, so nothing is left that would
  // keep the bar up at the end.
  EXPECT_FALSE(rig.overlay.declined_hold->load());
}

TEST(HotkeyDriver, ThreadRunsADictationFromTheChannel) {
  Rig rig;
  rig.host->settings->vad_auto_stop_enabled = true;  // the loop waits with a tick deadline
  auto thread_name = std::make_shared<std::string>();
  // Called while the capture is being opened, so it reads the name of the thread that runs
  // start(). The string is shared because that thread outlives the test.
  rig.capture->on_start = [thread_name] { *thread_name = current_thread_name(); };
  // The rig's own driver stays unused here; a second one is built over the same fakes and receives
  // the channel.
  DriverContext ctx = rig.context();
  ctx.events = std::move(rig.events);
  // The loop waits for real deadlines, which a clock moved by hand would never reach.
  ctx.clock = dravo::Clock::system_shared();
  ASSERT_TRUE(spawn_hotkey_driver(std::move(ctx)));  // runs for the rest of the process
  ASSERT_TRUE(
      rig.sender.send_blocking(HotkeyEvent{std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Pressed}));
  ASSERT_TRUE(
      rig.sender.send_blocking(HotkeyEvent{std::nullopt, Clock::now(), HotkeyRole::Dictate, HotkeyEdge::Released}));
  // Also orders the threads: the name is written before the record is handed over, so it can be
  // read after this wait.
  ASSERT_TRUE(rig.sink->records.wait_for(1));
  EXPECT_EQ(*thread_name, "dravo-hotkey-driver");
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Processing);
}

// Each row changes one part of the world, presses once, and expects the press to end as if it had
// never started: idle, no capture opened, no overlay shown. A row without a code must stay silent
// and only log.
TEST(DictationStart, Refusals) {
  struct Row {
    std::string name;
    std::function<void(Rig&)> arrange;
    std::optional<std::string> code;  // nothing: no notice
    std::string line;
    std::string body_part;
  } rows[] = {
      {"wipe", [](Rig& r) { r.wipe->store(true); }, std::nullopt,
       "dictation refused: a remove-all-data wipe is in progress", ""},
      {"meeting", [](Rig& r) { r.capture->meeting = true; }, "meeting-in-progress",
       "dictation refused: a meeting is recording", "Dictation is paused while a meeting records"},
      {"stalled", [](Rig& r) { r.capture->dictation = r.capture->stalled = true; }, "capture-stalled",
       "dictation refused while previous capture is still stopping", "restart Dravo"},
      {"stopping", [](Rig& r) { r.capture->dictation = true; }, "previous-dictation-finishing",
       "dictation refused while previous capture is still stopping", "still finishing"},
      {"asr busy", [](Rig& r) { r.recognizer->shared_work = true; }, "previous-dictation-finishing",
       "dictation refused while previous ASR work is still finishing", "still finishing"},
      {"no settings", [](Rig& r) { r.host->settings.reset(); }, "config-unavailable",
       "dictation failed to start: app settings unavailable", "settings couldn't be read"},
      {"no model", [](Rig& r) { r.host->settings->asr_model.reset(); }, "dictation-model-arriving",
       "dictation failed to start: the dictation model is still arriving", "still downloading"},
      // Not "still downloading" once the download has failed or waits for space.
      {"model download failed",
       [](Rig& r) {
         // With no model set, the download trouble decides between the "still downloading", failed
         // and needs-space texts.
         r.host->settings->asr_model.reset();
         r.host->trouble = ModelDownloadTrouble::Failed;
       },
       "dictation-model-failed", "dictation failed to start: the dictation model's download failed",
       "couldn't be downloaded, so nothing was recorded. Check your internet connection, then choose Try again"},
      {"model waits for space",
       [](Rig& r) {
         r.host->settings->asr_model.reset();
         r.host->trouble = ModelDownloadTrouble::NeedsSpace;
       },
       "dictation-model-needs-space", "dictation failed to start: the dictation model waits for disk space",
       "There isn't enough free space to download the dictation model"},
      {"unknown model", [](Rig& r) { r.host->settings->asr_model = "whisper-9"; }, "engine-resolution-failure",
       "dictation failed to start: unresolvable ASR engine", "couldn't be used (unknown_model)"},
      {"model files deleted", [](Rig& r) { r.host->files_present = false; }, "engine-resolution-failure",
       "dictation failed to start: unresolvable ASR engine", "couldn't be used (model_files_missing)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log::ScopedCapture logs;
    Rig rig;
    row.arrange(rig);
    rig.press();
    EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
    // Checked apart from the state, since a refused start that kept the activity would block later
    // work while reading Idle.
    EXPECT_FALSE(rig.coordinator->with([](Coordinator& c) { return c.holds_activity(); }));
    EXPECT_FALSE(rig.driver->holds_capture());
    // The refusal comes before the capture is opened, so the microphone is not touched.
    EXPECT_EQ(rig.capture->starts.load(), 0);
    EXPECT_TRUE(logs->contains_message(row.line));
    EXPECT_EQ(rig.ui->count("show"), 0u);
    if (!row.code) {
      EXPECT_EQ(rig.notifier->notices.size(), 0u);
      continue;
    }
    ASSERT_EQ(rig.notifier->notices.size(), 1u);
    const Notice& n = rig.notifier->notices.items()[0];
    EXPECT_EQ(n.code, *row.code);
    // Streams the body so that a failing row shows the text it actually got.
    EXPECT_NE(n.body.find(row.body_part), std::string::npos) << n.body;
    EXPECT_EQ(n.trace_id.size(), 26u);
    // The next press starts cleanly once the cause is gone.
  }
}

TEST(DictationStart, RefusalNoticeFields) {
  Rig rig;
  rig.host->settings->asr_model = "whisper-9";
  rig.press();
  ASSERT_EQ(rig.notifier->notices.size(), 1u);
  const Notice& n = rig.notifier->notices.items()[0];
  EXPECT_EQ(n.title, "Dravo: dictation failed to start");
  EXPECT_EQ(n.body,
            "The selected speech model couldn't be used (unknown_model), so nothing was recorded. Check your speech "
            "model in Settings › Models.");
  EXPECT_EQ(n.click_action, click::kSettingsModels);
}

TEST(DictationStart, ModelResolution) {
  // The model is in the catalogue but its dictation flag is false, which gives another reason than
  // an id the catalogue lacks.
  Rig disabled({{kSegModel, 1, false}});
  disabled.press();
  ASSERT_EQ(disabled.notifier->notices.size(), 1u);
  EXPECT_NE(disabled.notifier->notices.items()[0].body.find("(model_disabled)"), std::string::npos);
  EXPECT_FALSE(disabled.driver->holds_capture());

  Rig legacy;
  legacy.host->settings->asr_model = "parakeet-legacy";  // retired id of the segmentation model
  legacy.press();
  EXPECT_TRUE(legacy.driver->holds_capture());
  // The engine is warmed under the resolved id, not under the retired one from the settings.
  EXPECT_EQ(legacy.prewarmer->calls.at(0), std::make_pair(std::string(kSegModel), uint8_t{1}));

  Rig streaming;
  streaming.host->settings->asr_model = kStreamModel;
  streaming.press();
  EXPECT_EQ(streaming.prewarmer->calls.at(0), std::make_pair(std::string(kStreamModel), uint8_t{0}));
  // Either sign will do: the fake's thread may already have cleared the residency flag, but then
  // its request has been recorded.
  EXPECT_TRUE(streaming.recognizer->residency.load() || streaming.recognizer->requests.size() == 1);
}

TEST(DictationStart, MeetingThatStartsWhileOpeningStopsTheCapture) {
  Rig rig;
  // The meeting begins inside start_recording, after the check made before opening. The count of
  // one start below shows that the first check passed and a second one caught it.
  rig.capture->on_start = [&] { rig.capture->meeting = true; };
  rig.press();
  EXPECT_EQ(rig.capture->starts.load(), 1);
  ASSERT_EQ(rig.capture->script->stops.size(), 1u);
  // The opened capture is stopped once and without a tail, so no dictation audio is kept from the
  // meeting.
  EXPECT_EQ(rig.capture->script->stops[0].tail, 0ns);
  EXPECT_FALSE(rig.driver->holds_capture());
  EXPECT_EQ(rig.notice_codes(), std::vector<std::string>{"meeting-in-progress"});
  EXPECT_EQ(rig.notifier->notices.items()[0].click_action, click::kMeetingsRecorder);
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Idle);
}

TEST(DictationStart, ProvisionalRefusalThatTurnsOutATapShowsNothing) {
  Rig rig;
  rig.capture->dictation = true;
  // A pending press may be a tap, so its refusal is held back until that is settled; the discard
  // below settles it as a tap.
  rig.probe->set_pending(5);
  rig.press();
  rig.probe->mark_discarded(5);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.notifier->notices.size(), 0u);
}

// A dictation with no sound reaching it, ticked until the no-sound alert shows.
void raise_no_sound_alert(Rig& rig) {
  // Without this setting no countdown is created and tick_until would return at once.
  rig.host->settings->vad_auto_stop_enabled = true;
  rig.press();
  ASSERT_TRUE(rig.driver->has_countdown());
  rig.capture->script->signal = InputSignal{std::chrono::hours(1), false};
  // Long enough for the alert to appear and too short for its countdown to run out, so callers can
  // still answer it.
  rig.tick_until(*rig.now + 9s);
  const std::string alert = rig.ui->payloads("dictation-state").back();
  ASSERT_NE(alert.find("\"noSound\""), std::string::npos) << alert;
}

TEST(NoSoundCountdown, NoSignalRunsOutAndDelivers) {
  log::ScopedCapture logs;
  Rig rig;
  raise_no_sound_alert(rig);
  ASSERT_TRUE(logs->contains_message("no sound reaching Dravo; countdown running"));
  // Keep recording with the alert's epoch resets the countdown.
  rig.keep->store(1);
  rig.tick_until(*rig.now + 250ms);
  EXPECT_TRUE(logs->contains_message("keep recording clicked"));
  // The plain recording stage, without the alert, means that the overlay has taken the warning
  // down.
  EXPECT_EQ(rig.ui->payloads("dictation-state").back(),
            DictationStatePayload::recording(1'700'000'000'000, UiTrigger::Chord).to_json());
  // The signal is still silent, so the alert returns and this time runs to its end. tick_until
  // handles the Ended edge, which removes the countdown and leaves its own loop.
  rig.tick_until(*rig.now + 40s);
  EXPECT_TRUE(logs->contains_message("no-sound countdown ended; stopping and delivering"));
  EXPECT_FALSE(rig.driver->has_countdown());
  EXPECT_EQ(rig.coordinator->state(), CoordinatorState::Processing);
  EXPECT_TRUE(rig.sink->records.wait_for(1));
}

TEST(NoSoundCountdown, AKeepRecordingAnswerOfZeroOrAStaleEpochChangesNothing) {
  log::ScopedCapture logs;
  Rig rig;
  raise_no_sound_alert(rig);
  // Zero is the value for "no click", so the tick must neither log nor judge it.
  rig.keep->store(0);
  rig.tick_until(*rig.now + 250ms);
  EXPECT_FALSE(logs->contains_message("keep recording clicked"));
  rig.keep->store(99);  // an epoch of no running countdown
  rig.tick_until(*rig.now + 250ms);
  auto clicked = logs->events_with("keep recording clicked");
  // Just one line although the ticks go on: the first one took the 99, and the rest read zero.
  ASSERT_EQ(clicked.size(), 1u);
  // The captured field keeps its quotes, so they belong to the expected text.
  EXPECT_EQ(clicked[0].field("verdict"), "\"stale\"");
  EXPECT_EQ(rig.keep->load(), 0u);  // taken
  // The alert is still up, as a stale answer does not reset the monitor.
  EXPECT_NE(rig.ui->payloads("dictation-state").back().find("\"noSound\""), std::string::npos);
  // The countdown runs on to its end.
  rig.tick_until(*rig.now + 40s);
  EXPECT_TRUE(logs->contains_message("no-sound countdown ended; stopping and delivering"));
}

}  // namespace
}  // namespace dravo::hotkey
