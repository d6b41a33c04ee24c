/*
 * Drives the meter with scripted readings and a hand-set clock, so that each expected figure can
 * be worked out from the samples taken. Starting a meter and closing it each use up one scripted
 * reading, and the forced ticks and marks in between use one apiece, so the order of the scripts
 * has to match the order of calls. The cases cover totals and peaks, failed reads, a changing
 * child process, the rate rule and the ticker thread. The last one reads the real /proc.
 */
#include "core/meeting/report/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

namespace dravo::meeting::resources {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Readings handed out in order; a missing one is a failed read. Counts the samples.
struct ScriptSampler : ResourceSampler {
  // An exhausted queue acts like a failed read, so a test needs to script only the samples it
  // cares about.
  std::deque<std::optional<ProcessReading>> apps;
  std::deque<std::optional<ProcessReading>> children;
  std::deque<std::optional<std::vector<std::pair<uint32_t, uint64_t>>>> lists;
  // Records which process was asked for, in order, including requests that then fail.
  std::vector<uint32_t> child_ids;
  int app_calls = 0;

  std::optional<ProcessReading> app() override {
    ++app_calls;
    if (apps.empty()) return std::nullopt;
    auto r = apps.front();
    apps.pop_front();
    return r;
  }
  std::optional<ProcessReading> child(uint32_t pid) override {
    child_ids.push_back(pid);
    if (children.empty()) return std::nullopt;
    auto r = children.front();
    children.pop_front();
    return r;
  }
  std::optional<std::vector<std::pair<uint32_t, uint64_t>>> webviews() override {
    if (lists.empty()) return std::nullopt;
    auto r = lists.front();
    lists.pop_front();
    return r;
  }
};

struct FakeTime {
  // Held by pointer so that the function from `now()` sees later changes made through `set`. The
  // base of 1,000 s leaves room for a time before the start.
  std::shared_ptr<Clock::time_point> at = std::make_shared<Clock::time_point>(Clock::time_point(1000s));
  MonoNow now() const {
    return [at = at] { return *at; };
  }
  void set(std::chrono::milliseconds since_start) { *at = Clock::time_point(1000s) + since_start; }
};

// Four samples are taken: the start, two forced ticks and the close. The last finds no application
// reading and no web-view list, which must leave the earlier figures as they are.
TEST(PhaseMeter, PeaksCpuAndWebViewTotalsFollowTheSamples) {
  FakeTime time;
  auto s = std::make_shared<ScriptSampler>();
  // start at 0 s, then 10 s (300 MiB) and 30 s (500 MiB); CPU 1,000, 1,400, 900.
  s->apps = {ProcessReading{200, 1000}, ProcessReading{300, 1400}, ProcessReading{500, 900}, std::nullopt};
  // Process 7 grows by 50 and process 9 is new with 40, hence the 90 expected below. The later
  // samples have no list and add nothing.
  s->lists = {std::vector<std::pair<uint32_t, uint64_t>>{{7, 100}},
              std::vector<std::pair<uint32_t, uint64_t>>{{7, 150}, {9, 40}}};
  auto meter = PhaseMeter::start(ResourcePhase::Recording, s, std::nullopt, time.now());
  time.set(10s);
  meter.tick_now();
  time.set(30s);
  meter.tick_now();
  // The half second shows that wall time is kept in milliseconds and not cut to whole seconds.
  time.set(31'500ms);
  auto r = meter.close();
  EXPECT_EQ(r.phase, ResourcePhase::Recording);
  EXPECT_EQ(r.wall_ms, 31'500u);
  EXPECT_EQ(r.rss_peak_mb, 500u);
  EXPECT_EQ(r.rss_start_mb, 200u);
  // The 500 MiB reading came at 30 s, past the first 20 s, so it raises only the overall peak.
  EXPECT_EQ(r.rss_startup_peak_mb, 300u);
  EXPECT_EQ(r.cpu_ms, 400u);  // the restart to 900 adds nothing
  EXPECT_EQ(r.webview_cpu_ms, 90u);
  EXPECT_EQ(r.sidecar_cpu_ms, std::nullopt);
  EXPECT_EQ(r.sidecar_rss_peak_mb, std::nullopt);
  // Closed: same record, no further sample, no mark.
  const int calls = s->app_calls;
  // The clock and the scripts are left alone here; equality covers the whole record, wall time
  // included.
  EXPECT_EQ(meter.close(), r);
  EXPECT_EQ(meter.mark(), std::nullopt);
  meter.tick_now();
  EXPECT_EQ(s->app_calls, calls);
}

// No time passes, so both samples fall in the startup window and the two peaks agree. Processor
// time is 9 - 5 = 4 ms.
TEST(PhaseMeter, ClosedAtOnceUsesTheStartAndCloseSamples) {
  FakeTime time;
  auto s = std::make_shared<ScriptSampler>();
  s->apps = {ProcessReading{120, 5}, ProcessReading{180, 9}};
  auto meter = PhaseMeter::start(ResourcePhase::PostStop, s, std::nullopt, time.now());
  auto r = meter.close();
  EXPECT_EQ(r.wall_ms, 0u);
  EXPECT_EQ(r.rss_start_mb, 120u);
  EXPECT_EQ(r.rss_peak_mb, 180u);
  EXPECT_EQ(r.rss_startup_peak_mb, 180u);
  EXPECT_EQ(r.cpu_ms, 4u);
  EXPECT_EQ(r.webview_cpu_ms, std::nullopt);
}

// The start sample fails, so the first mark supplies the start memory. The second mark fails and
// gives none rather than the old 64.
TEST(PhaseMeter, FailedReadingsClearOnlyTheLatestMemory) {
  FakeTime time;
  auto s = std::make_shared<ScriptSampler>();
  s->apps = {std::nullopt, ProcessReading{64, 10}, std::nullopt};
  auto meter = PhaseMeter::start(ResourcePhase::Notes, s, std::nullopt, time.now());
  EXPECT_EQ(meter.mark(), 64u);
  EXPECT_EQ(meter.mark(), std::nullopt);
  auto r = meter.close();
  // One good reading sets a baseline without growth, which gives 0 and not null.
  EXPECT_EQ(r.cpu_ms, 0u);
  EXPECT_EQ(r.rss_start_mb, 64u);
  EXPECT_EQ(r.rss_peak_mb, 64u);
}

// The empty script makes both samples fail. No clock is passed, so this also runs the default one.
TEST(PhaseMeter, NoApplicationSampleLeavesEveryFigureNull) {
  auto s = std::make_shared<ScriptSampler>();
  auto r = PhaseMeter::start(ResourcePhase::Notes, s).close();
  EXPECT_EQ(r.cpu_ms, std::nullopt);
  EXPECT_EQ(r.rss_peak_mb, std::nullopt);
  EXPECT_EQ(r.rss_start_mb, std::nullopt);
  EXPECT_EQ(r.rss_startup_peak_mb, std::nullopt);
}

TEST(PhaseMeter, ChildChangeKeepsEarlierCpuAndStartsAfresh) {
  FakeTime time;
  auto s = std::make_shared<ScriptSampler>();
  s->apps = {ProcessReading{1, 0}, ProcessReading{1, 0}, ProcessReading{1, 0}, ProcessReading{1, 0},
             ProcessReading{1, 0}};
  // child 41: 100, 130 (+30); child 42: 500 (first reading adds nothing), 520 (+20).
  s->children = {ProcessReading{700, 100}, ProcessReading{900, 130}, ProcessReading{300, 500},
                 ProcessReading{310, 520}};
  // One id for each sample: start, two ticks and close. The switch to 42 comes at the third.
  std::deque<std::optional<uint32_t>> ids = {41, 41, 42, 42};
  ChildProvider provider = [&ids]() -> std::optional<uint32_t> {
    if (ids.empty()) return 42;
    auto id = ids.front();
    ids.pop_front();
    return id;
  };
  auto meter = PhaseMeter::start(ResourcePhase::Notes, s, provider, time.now());
  meter.tick_now();
  meter.tick_now();
  auto r = meter.close();
  EXPECT_EQ(s->child_ids, (std::vector<uint32_t>{41, 41, 42, 42}));
  // 30 from child 41 plus 20 from child 42. Comparing across the switch would have added 500 - 130
  // = 370 as well.
  EXPECT_EQ(r.sidecar_cpu_ms, 50u);
  EXPECT_EQ(r.sidecar_rss_peak_mb, 900u);
}

// Child 5 is read once at the start, then child 6 appears at the close and cannot be read. The
// processor time becomes null, while the memory peak of child 5 remains.
TEST(PhaseMeter, ChildChangedSinceItsLastGoodReadingIsNull) {
  auto s = std::make_shared<ScriptSampler>();
  s->children = {ProcessReading{10, 10}};
  // Exactly two ids for the two samples; the provider takes the front without checking for an
  // empty queue.
  std::deque<std::optional<uint32_t>> ids = {5, 6};
  ChildProvider provider = [&ids]() -> std::optional<uint32_t> {
    auto id = ids.front();
    ids.pop_front();
    return id;
  };
  auto r = PhaseMeter::start(ResourcePhase::Notes, s, provider).close();
  EXPECT_EQ(r.sidecar_cpu_ms, std::nullopt);
  EXPECT_EQ(r.sidecar_rss_peak_mb, 10u);
}

// Each case forces a sample at `last`, moves the clock to `now` and checks whether a plain tick
// samples.
TEST(PhaseMeter, TickFollowsTheRateRule) {
  struct Case {
    std::chrono::milliseconds last, now;
    bool samples;
  };
  const Case cases[] = {
      {0ms, 999ms, false},         {0ms, 1000ms, true},         // young: every second
      {25'000ms, 29'999ms, false}, {25'000ms, 30'000ms, true},  // older: every 5 s
      {19'000ms, 20'500ms, false},                              // at 20 s the interval is 5 s
      {5'000ms, 4'000ms, false},                                // clock went back
  };
  for (const auto& c : cases) {
    FakeTime time;
    auto s = std::make_shared<ScriptSampler>();
    auto meter = PhaseMeter::start(ResourcePhase::Recording, s, std::nullopt, time.now());
    time.set(c.last);
    meter.tick_now();
    time.set(c.now);
    // Taken after the start and the forced sample, so the difference counts the tick alone.
    const int before = s->app_calls;
    meter.tick();
    EXPECT_EQ(s->app_calls - before, c.samples ? 1 : 0) << c.last.count() << " -> " << c.now.count();
  }
  // Ten ticks within one second after the first 20 s: one sample at most.
  FakeTime time;
  auto s = std::make_shared<ScriptSampler>();
  auto meter = PhaseMeter::start(ResourcePhase::Recording, s, std::nullopt, time.now());
  // The start sample is 40 s old, so the first tick samples; the other nine come at most 900 ms
  // later, below the 5 s interval.
  time.set(40s);
  const int before = s->app_calls;
  for (int i = 0; i < 10; ++i) {
    time.set(40s + std::chrono::milliseconds(i * 100));
    meter.tick();
  }
  EXPECT_EQ(s->app_calls - before, 1);
}

// The ticker waits in real time, whatever the fake clock says, and leaving the block wakes it long
// before 5 s are over.
TEST(PhaseMeter, DroppingTheTickerDuringItsWaitTakesNoSample) {
  FakeTime time;
  auto s = std::make_shared<ScriptSampler>();
  auto meter = PhaseMeter::start(ResourcePhase::Notes, s, std::nullopt, time.now());
  time.set(60s);  // an old phase: the ticker waits 5 s
  const int before = s->app_calls;
  {
    auto ticker = meter.spawn_ticker();
    EXPECT_TRUE(ticker.running());
  }
  // The destructor has joined the thread by now, so the counter can be read without a race.
  EXPECT_EQ(s->app_calls, before);
}

TEST(SysinfoSampler, ReadsThisProcessAndRefusesAMissingOne) {
  SysinfoSampler s;
  auto own = s.app();
  ASSERT_TRUE(own);
  EXPECT_GT(own->rss_mib, 0u);
  // This id lies far above the highest process id Linux hands out, so its /proc directory cannot
  // exist.
  EXPECT_FALSE(s.child(0x7FFFFFF0u));
  EXPECT_EQ(s.webviews(), std::nullopt);
  EXPECT_EQ(PhaseMeter::start(ResourcePhase::Recording, std::make_shared<SysinfoSampler>()).close().webview_cpu_ms,
            std::nullopt);
}

}  // namespace
}  // namespace dravo::meeting::resources
