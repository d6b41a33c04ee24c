/*
 * Drives LevelMeterState with scripted clips and a fake clock, and compares the events it emits
 * with an expected log. MeterFixture wires the parts: a ScriptSource asks the test's script for
 * each clip, and events land in a Recorder. A test sets the script, starts the meter, waits until
 * a given event is the newest in the log, then checks the log or return values.
 */
#include "core/capture/level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>

namespace dravo::capture {
namespace {

using namespace std::chrono_literals;

TEST(LevelMeter, ClipLevels) {
  // One-sample clips have equal peak and RMS, so such a case needs a single level.
  struct Case {
    std::vector<float> clip;
    const char* state;
    bool silent;
  } cases[] = {
      {std::vector<float>(1600, 0.0f), "silent", true},
      {{}, "silent", true},
      {{static_cast<float>(std::pow(10, -50 / 20.0))}, "quiet", false},
      {{static_cast<float>(std::pow(10, -35 / 20.0))}, "good", false},
      {{std::nextafter(0.001f, 0.0f)}, "silent", true},  // -60 dBFS as nearly as f32 holds it
  };
  for (const auto& c : cases) {
    auto t = meter_levels(c.clip);
    EXPECT_EQ(t.state, c.state);
    EXPECT_EQ(t.is_silent, c.silent);
  }
  auto zero = meter_levels(std::vector<float>(10, 0.0f));
  EXPECT_EQ(zero.peak_dbfs, -120.0);
  EXPECT_EQ(zero.rms_dbfs, -120.0);
  // Compared as text, so the key order and the written form of the numbers count too.
  EXPECT_EQ(
      zero.payload().dump(),
      R"({"peakDbfs":-120.0,"rmsDbfs":-120.0,"isSilent":true,"state":"silent","heard":false,"zoneLowDbfs":-35.0,"zoneHighDbfs":0.0})");
}

struct Recorder : LevelMeterEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  void add(std::string s) {
    std::lock_guard l(mu);
    log.push_back(std::move(s));
    cv.notify_all();
  }
  void tick(const LevelMeterTick& t) override { add("tick " + t.state + (t.heard ? " heard" : "")); }
  void error(const std::string& text) override { add("error " + text); }
  void preempted(const std::string& text) override { add("preempted " + text); }
  void ended() override { add("ended"); }
  // Matches only the newest entry, so wait for an event that nothing follows or one that keeps
  // repeating; an event overtaken before the check is missed.
  bool wait_for(const std::string& last, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, timeout, [&] { return !log.empty() && log.back() == last; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard l(mu);
    return log;
  }
};

// Replays scripted clips; after the script, the last step repeats.
struct ScriptSource : AudioSource {
  std::function<CaptureResult<SourceClip>(int)> step;
  mutable int calls = 0;
  CaptureResult<SourceClip> capture() const override {
    // Paces the monitor loop, which would otherwise flood the log.
    std::this_thread::sleep_for(1ms);
    // The index starts at 0 and grows with each clip, so a script must answer every later index as
    // well.
    return step(calls++);
  }
};

SourceClip clip(float peak, std::string device) {
  SourceClip c;
  c.samples = {peak};
  c.device_name = std::move(device);
  return c;
}

struct MeterFixture : ::testing::Test {
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::atomic<int64_t> fake_now_ms{0};
  std::function<CaptureResult<SourceClip>(int)> script;
  LevelMeterState::Deps deps() {
    LevelMeterState::Deps d;
    d.events = events;
    // The script is copied when the source is built, so it must be set before start(). The
    // captured fixture outlives a meter declared in the test body.
    d.make_source = [this](const DeviceOrder&) {
      auto s = std::make_unique<ScriptSource>();
      s->step = script;
      return s;
    };
    d.now = [this] { return Clock::time_point(std::chrono::milliseconds(fake_now_ms.load())); };
    return d;
  }
};

TEST_F(MeterFixture, HeardResetsOnDeviceChangeAndEndsAfterTwoMinutes) {
  script = [this](int i) -> CaptureResult<SourceClip> {
    if (i == 0) return clip(0.5f, "A");
    // 0.001f is slightly more than 0.001 as a double, so the clip lies just above -60 dBFS and
    // counts as quiet, not silent; the new device name clears heard.
    if (i == 1) return clip(0.001f, "B");
    // 120,000 ms is the two-minute limit. This clip is still reported, which makes three ticks
    // before the end.
    if (i == 2) fake_now_ms = 120'000;
    return clip(0.001f, "B");
  };
  LevelMeterState meter(deps());
  ASSERT_TRUE(meter.start());
  ASSERT_TRUE(meter.start());  // already running: a no-op
  ASSERT_TRUE(events->wait_for("ended"));
  EXPECT_EQ(events->snapshot(), (std::vector<std::string>{"tick good heard", "tick quiet", "tick quiet", "ended"}));
}

TEST_F(MeterFixture, CaptureErrorEndsAfterOneErrorEvent) {
  script = [](int) -> CaptureResult<SourceClip> { return Err(CaptureError::no_input_device()); };
  LevelMeterState meter(deps());
  ASSERT_TRUE(meter.start());
  ASSERT_TRUE(events->wait_for("ended"));
  EXPECT_EQ(events->snapshot(),
            (std::vector<std::string>{"error no input device: no usable microphone was found", "ended"}));
}

TEST_F(MeterFixture, RecordingPreemptsAndRefusesStart) {
  script = [](int) -> CaptureResult<SourceClip> { return clip(0.5f, "A"); };
  LevelMeterState meter(deps());
  ASSERT_TRUE(meter.start());
  MEETING_ACTIVE = 1;
  ASSERT_TRUE(events->wait_for("preempted stopped: a recording started"));
  auto log = events->snapshot();
  EXPECT_EQ(std::count(log.begin(), log.end(), "ended"), 0);
  EXPECT_EQ(meter.start().error(),
            "a recording is currently in progress; the mic level monitor cannot start until it finishes");
  // The flag is global and would make start() refuse in later tests too.
  MEETING_ACTIVE = 0;
}

TEST_F(MeterFixture, StopIsQuietAndWindowCloseEmitsEndedOnce) {
  script = [](int) -> CaptureResult<SourceClip> { return clip(0.5f, "A"); };
  LevelMeterState meter(deps());
  ASSERT_TRUE(meter.start());
  ASSERT_TRUE(events->wait_for("tick good heard"));
  meter.on_main_window_closed();
  // No monitor is left to stop, so this second close emits nothing, and stop() below returns
  // false.
  meter.on_main_window_closed();
  EXPECT_FALSE(meter.stop());
  ASSERT_TRUE(meter.start());  // joins the previous monitor first
  ASSERT_TRUE(events->wait_for("tick good heard"));
  EXPECT_TRUE(meter.stop());
  auto log = events->snapshot();
  EXPECT_EQ(std::count(log.begin(), log.end(), "ended"), 1);
}

// A monitor whose thread could not start leaves nothing marked running.
TEST_F(MeterFixture, FailedSpawnLeavesNoRunningMonitor) {
  script = [](int) -> CaptureResult<SourceClip> { return clip(0.5f, "A"); };
  auto d = deps();
  int spawns = 0;
  auto real = d.spawn;
  d.spawn = [&](std::function<void()> body) -> Result<std::thread, std::string> {
    // Only the first spawn fails, so the second start() shows that no running flag was left, which
    // would have made it a no-op.
    if (spawns++ == 0) return Err(std::string("Resource temporarily unavailable"));
    return std::thread(std::move(body));
  };
  LevelMeterState meter(d);
  EXPECT_EQ(meter.start().error(), "failed to start the level monitor thread: Resource temporarily unavailable");
  EXPECT_FALSE(meter.stop());
  ASSERT_TRUE(meter.start());
  EXPECT_TRUE(events->wait_for("tick good heard"));
  EXPECT_TRUE(meter.stop());
}

}  // namespace
}  // namespace dravo::capture
