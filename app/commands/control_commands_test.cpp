// The dismissals, the restart and the level monitor through the router.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "core/capture/capture.h"
#include "core/capture/level_meter.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"

namespace dravo::commands {
namespace {

using testing::err_text;
using testing::ok;
using testing::RouterRig;

class CountingAttention final : public AttentionRefresh {
 public:
  void publish_soon() override { ++published; }
  std::atomic<int> published{0};
};

// A rig whose host keeps the events it is sent.
struct EventRig {
  EventRig() {
    // The router was built over the old host, so it goes first and a new one is made once the
    // recording host is in place.
    rig.router.reset();
    rig.host = std::make_shared<RecordingHost>([this](std::string_view event, const std::string& payload) {
      // The callback may be run by another thread, so writing here and copying in `taken` use the
      // same lock.
      std::lock_guard lock(mu);
      events.emplace_back(std::string(event), payload);
    });
    rig.router = std::make_unique<Router>(rig.states, rig.host);
  }
  // Hands out a copy made under the lock, so a comparison never reads the list while an event is
  // being added.
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mu);
    return events;
  }
  RouterRig rig;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

// Raises a capture counter for its lifetime.
struct Capturing {
  // Adds one rather than setting a value, so guards can overlap and each takes back only its own
  // count.
  explicit Capturing(std::atomic<uint64_t>& counter) : counter(counter) { counter.fetch_add(1); }
  ~Capturing() { counter.fetch_sub(1); }
  std::atomic<uint64_t>& counter;
};

TEST(Dismissals, TheConfigWarningGoesAndTheSettingsChangedEventIsSent) {
  EventRig r;
  auto attention = std::make_shared<CountingAttention>();
  // Registered under the interface type, since that is the type the command bodies ask for.
  r.rig.states->manage(std::shared_ptr<AttentionRefresh>(attention));
  EXPECT_EQ(r.rig.call("dismiss_config_warning"), ok("null"));
  EXPECT_EQ(r.rig.app_state->config_warning(), std::nullopt);
  EXPECT_EQ(r.taken(), (std::vector<std::pair<std::string, std::string>>{{"settings-changed", "null"}}));
  EXPECT_EQ(attention->published.load(), 1);
}

TEST(Dismissals, ThePasteCheckForgetsTheLastFailure) {
  RouterRig rig;
  EXPECT_EQ(rig.call("dismiss_paste_check"), ok("null"));  // nothing managed: nothing to forget
  auto checks = std::make_shared<pipeline_runner::PasteCheckState>();
  pipeline_runner::InjectionOutcome fallback;
  fallback.value =
      pipeline_runner::InjectionOutcome::ClipboardFallback{pipeline_runner::ClipboardFallbackCause::TimedOut, "slow"};
  checks->record(fallback, 42);
  // Makes sure there is a failure to forget; otherwise the check after the dismissal would pass
  // without proving anything.
  ASSERT_TRUE(checks->last().cause);
  auto attention = std::make_shared<CountingAttention>();
  rig.states->manage(checks);
  rig.states->manage(std::shared_ptr<AttentionRefresh>(attention));
  EXPECT_EQ(rig.call("dismiss_paste_check"), ok("null"));
  EXPECT_EQ(checks->last().cause, std::nullopt);
  EXPECT_EQ(attention->published.load(), 1);
}

TEST(Restart, RefusedWhileAnythingCapturesAndAskedOtherwise) {
  RouterRig rig;
  {
    Capturing dictation(capture::DICTATION_ACTIVE);
    EXPECT_EQ(rig.call("restart_dravo"), err_text("Finish the meeting or dictation first."));
  }
  {
    Capturing meeting(capture::MEETING_ACTIVE);
    EXPECT_EQ(rig.call("restart_dravo"), err_text("Finish the meeting or dictation first."));
  }
  // The third way of being busy: both capture counters are back down, so only the coordinator can
  // cause the refusal.
  auto push_to_talk = std::make_shared<app::hotkey::HotkeyState>();
  push_to_talk->coordinator = std::make_shared<dravo::hotkey::SharedCoordinator>(false);
  rig.states->manage(push_to_talk);
  (void)push_to_talk->coordinator->handle_event(dravo::hotkey::HotkeyEvent{std::nullopt, dravo::hotkey::Clock::now(),
                                                                           dravo::hotkey::HotkeyRole::Dictate,
                                                                           dravo::hotkey::HotkeyEdge::Pressed});
  // The key press has to have moved the coordinator away from idle, or the next refusal would not
  // be tested.
  ASSERT_NE(push_to_talk->coordinator->state(), dravo::hotkey::CoordinatorState::Idle);
  EXPECT_EQ(rig.call("restart_dravo"), err_text("Finish the meeting or dictation first."));
  // Three refusals so far, and none of them may have reached the host.
  EXPECT_EQ(rig.host->requests().restarts, 0);

  // Reporting that the capture could not start brings the coordinator back to idle, after which
  // the restart goes through.
  push_to_talk->coordinator->with([](dravo::hotkey::Coordinator& c) { c.start_capture_failed(); });
  EXPECT_EQ(rig.call("restart_dravo"), ok("null"));
  EXPECT_EQ(rig.host->requests().restarts, 1);
}

// A level monitor whose clips come from a silent fake and whose threads are counted.
struct MonitorRig {
  MonitorRig() {
    capture::LevelMeterState::Deps deps;
    // `events` is declared further down but already set, because member initialisers run before
    // the constructor body.
    deps.events = events;
    deps.make_source = [](const capture::DeviceOrder&) -> std::unique_ptr<capture::AudioSource> {
      return std::make_unique<SilentClip>();
    };
    // Starts a real thread and counts it, which lets the test tell a new monitor from one that was
    // already running.
    deps.spawn = [this](std::function<void()> body) -> Result<std::thread, std::string> {
      ++spawned;
      return std::thread(std::move(body));
    };
    monitor = std::make_shared<capture::LevelMeterState>(std::move(deps));
  }
  class SilentClip final : public capture::AudioSource {
   public:
    capture::CaptureResult<capture::SourceClip> capture() const override {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a clip takes time, as a device's does
      capture::SourceClip clip;
      // 1600 samples of zero, so the monitor has data to work on but measures silence.
      clip.samples.assign(1600, 0.0f);
      return clip;
    }
  };
  class Events final : public capture::LevelMeterEvents {
   public:
    void tick(const capture::LevelMeterTick&) override {}
    void error(const std::string&) override {}
    void preempted(const std::string&) override {}
    void ended() override {}
  };
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::atomic<int> spawned{0};
  std::shared_ptr<capture::LevelMeterState> monitor;
};

TEST(LevelMonitor, StartingTwiceRunsOneMonitorAndARecordingRefuses) {
  RouterRig rig;
  // The start body needs the monitor state and fails without it, while stopping answers null even
  // then.
  EXPECT_FALSE(rig.call("start_level_monitor").ok);  // no slot registered
  EXPECT_EQ(rig.call("stop_level_monitor"), ok("null"));
  MonitorRig m;
  rig.states->manage(m.monitor);
  EXPECT_EQ(rig.call("start_level_monitor"), ok("null"));
  // The second start is accepted but joins the running monitor, so the thread count stays at 1.
  EXPECT_EQ(rig.call("start_level_monitor"), ok("null"));
  EXPECT_EQ(m.spawned.load(), 1);
  EXPECT_EQ(rig.call("stop_level_monitor"), ok("null"));
  EXPECT_EQ(rig.call("stop_level_monitor"), ok("null"));
  {
    // Both stops are done, so this refusal is due to the meeting counter and not to a monitor
    // still running.
    Capturing meeting(capture::MEETING_ACTIVE);
    EXPECT_EQ(rig.call("start_level_monitor"),
              err_text("a recording is currently in progress; the mic level monitor cannot start until it finishes"));
  }
  // The refused start must not have created a thread.
  EXPECT_EQ(m.spawned.load(), 1);
  EXPECT_EQ(rig.call("start_level_monitor"), ok("null"));
  // After a stop, a start needs a thread of its own, which takes the count from 1 to 2.
  EXPECT_EQ(m.spawned.load(), 2);
  EXPECT_EQ(rig.call("stop_level_monitor"), ok("null"));
}

}  // namespace
}  // namespace dravo::commands
