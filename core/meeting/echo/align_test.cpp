#include "core/meeting/echo/align.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/capture/test_wav.h"

namespace dravo::meeting::echo {
namespace {

std::vector<float> ramp(int64_t from, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(from + static_cast<int64_t>(i));
  return v;
}

std::vector<float> read(const ReferenceRing& ring, int64_t start, size_t n) {
  std::vector<float> out(n, -1.0f);
  ring.read(start, out);
  return out;
}

TEST(ReferenceRing, TrimsRepeatsFillsSmallGapsAndRestartsAfterLargeOnes) {
  ReferenceRing ring;
  EXPECT_EQ(read(ring, 0, 3), (std::vector<float>{0, 0, 0}));  // before the first push
  ring.push(100, ramp(100, 10));                               // [100, 110)
  ring.push(105, ramp(105, 10));                               // repeats 105..109, adds 110..114
  EXPECT_EQ(ring.end(), 115);
  ring.push(101, ramp(1000, 3));  // wholly inside: ignored
  EXPECT_EQ(read(ring, 98, 5), (std::vector<float>{0, 0, 100, 101, 102}));
  EXPECT_EQ(read(ring, 113, 4), (std::vector<float>{113, 114, 0, 0}));

  ring.push(120, ramp(120, 2));  // a gap of 5 is held as zeros
  EXPECT_EQ(read(ring, 114, 8), (std::vector<float>{114, 0, 0, 0, 0, 0, 120, 121}));
  EXPECT_EQ(ring.start(), 100);

  const int64_t end = ring.end();
  ring.push(end + static_cast<int64_t>(kRingLimit) - 1, ramp(0, 1));  // just below the limit: zeros
  EXPECT_EQ(ring.end(), end + static_cast<int64_t>(kRingLimit));
  EXPECT_EQ(ring.start(), end);  // the oldest dropped down to the limit
  EXPECT_EQ(ring.evicted_below(), end);

  const int64_t far = ring.end() + static_cast<int64_t>(kRingLimit);
  ring.push(far, ramp(7, 4));  // a gap at the limit restarts the ring
  EXPECT_EQ(ring.start(), far);
  EXPECT_EQ(ring.end(), far + 4);
  EXPECT_EQ(ring.evicted_below(), end + static_cast<int64_t>(kRingLimit));
  EXPECT_EQ(read(ring, far - 1, 3), (std::vector<float>{0, 7, 8}));
}

// Blocks that run past the end of the ring's storage wrap to its start; reads across
// that seam and across the evicted edge see the samples in index order.
TEST(ReferenceRing, WrapsAroundItsStorageAndEvictsTheOldest) {
  const auto limit = static_cast<int64_t>(kRingLimit);
  ReferenceRing ring;
  ring.push(0, ramp(0, kRingLimit - 100));
  ring.push(limit - 100, ramp(limit - 100, 300));  // 200 past the limit
  EXPECT_EQ(ring.start(), 200);
  EXPECT_EQ(ring.end(), limit + 200);
  EXPECT_EQ(ring.evicted_below(), 200);
  EXPECT_EQ(read(ring, limit - 50, 100), ramp(limit - 50, 100));
  auto edge = ramp(150, 100);
  std::fill(edge.begin(), edge.begin() + 50, 0.0f);
  EXPECT_EQ(read(ring, 150, 100), edge);
  ring.push(limit + 200, ramp(limit + 200, 10));
  EXPECT_EQ(read(ring, limit + 195, 20), [&] {
    auto v = ramp(limit + 195, 20);
    std::fill(v.begin() + 15, v.end(), 0.0f);
    return v;
  }());
  EXPECT_EQ(ring.start(), 210);
}

std::vector<float> noise(size_t n, unsigned seed, float scale = 0.3f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, scale);
  std::vector<float> v(n);
  for (auto& s : v) s = d(rng);
  return v;
}

TEST(LagEstimator, FindsTheShiftOfTheMicrophoneInsideTheReference) {
  LagEstimator est;
  const auto ref = noise(kRefWindow, 1);
  for (int64_t lag : {560, -3200, 12800, 0}) {
    const int64_t t = 12800 - lag;
    std::vector<float> mic(ref.begin() + t, ref.begin() + t + static_cast<int64_t>(kMicWindow));
    for (auto& s : mic) s *= 0.25f;  // the echo is quieter than what was played
    auto m = est.measure(mic, ref);
    ASSERT_TRUE(m) << lag;
    EXPECT_EQ(m->lag, lag);
    EXPECT_GT(m->confidence, 0.99f);
  }
  const std::vector<float> silent(kMicWindow, 0.0001f);  // energy 0.00016: no measurement
  EXPECT_FALSE(est.measure(silent, ref));
  const std::vector<float> quiet(kRefWindow, 0.0005f);
  EXPECT_FALSE(est.measure(noise(kMicWindow, 2), quiet));
}

std::vector<float> recorded(const std::string& name) {
  return capture::testing::read_wav_i16(std::string(DRAVO_SHARED_DIR) + "/testdata/aec/" + name);
}

TEST(LagEstimator, MeasuresARecordedEchoAndNothingWhereTheLoopbackIsNearSilent) {
  LagEstimator est;
  const auto mic = recorded("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_mic.wav");
  const auto lpb = recorded("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk_lpb.wav");
  ASSERT_GT(std::min(mic.size(), lpb.size()), 100'000u);
  int measured = 0;
  for (size_t e = 12'800; e + 19'200 <= std::min(mic.size(), lpb.size()); e += 8'000) {
    auto m = est.measure(std::span(mic).subspan(e, kMicWindow), std::span(lpb).subspan(e - 12'800, kRefWindow));
    ASSERT_TRUE(m) << e;
    EXPECT_GE(m->lag, 545) << e;
    EXPECT_LE(m->lag, 588) << e;
    EXPECT_GE(m->confidence, 0.7f) << e;
    ++measured;
  }
  EXPECT_GT(measured, 0);
  const auto near_mic = recorded("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk_mic.wav");
  const auto near_lpb = recorded("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk_lpb.wav");
  for (size_t e = 12'800; e + 19'200 <= std::min(near_mic.size(), near_lpb.size()); e += 8'000)
    EXPECT_FALSE(
        est.measure(std::span(near_mic).subspan(e, kMicWindow), std::span(near_lpb).subspan(e - 12'800, kRefWindow)))
        << e;
}

LagMeasurement at(int64_t lag, float confidence = 0.9f) { return {lag, confidence}; }

TEST(LagTracker, LocksOnConsistentLagsThenJumpsOrSlews) {
  LagTracker t;
  t.offer(std::nullopt);
  t.offer(at(2000));
  t.offer(at(2161));  // 161 apart: no lock
  EXPECT_FALSE(t.locked());
  t.offer(at(5000));  // three lags always lock: median 2161
  ASSERT_TRUE(t.locked());
  EXPECT_EQ(t.lag_in_force(), 2161 - 1280);
  EXPECT_EQ(t.jumps(), 1u);
  EXPECT_EQ(t.estimates_ms(), (std::vector<int32_t>{125, 135, 312}));

  t.offer(at(100, 0.2f));  // low confidence once locked: the window stays
  EXPECT_FALSE(t.confident());
  EXPECT_EQ(t.window().size(), 3u);

  // A fourth lag: window {2000, 2161, 5000, 2190}, median (upper middle) 2190.
  t.offer(at(2190));
  EXPECT_EQ(t.lag_in_force(), 881 + 29);  // 29 away: moved all the way (within 32)
  EXPECT_TRUE(t.confident());
}

TEST(LagTracker, MovesTowardTheTargetByTheDistanceRules) {
  struct Case {
    int64_t away;
    int64_t moved;
    uint64_t jumps;
  };
  const Case cases[] = {{641, 641, 1}, {-700, -700, 1}, {640, 32, 0}, {17, 17, 0}, {-100, -32, 0}, {16, 0, 0}};
  for (const auto& c : cases) {
    LagTracker t;
    for (int i = 0; i < 5; ++i) t.offer(at(3000));  // locked at 1,720 with one jump
    ASSERT_EQ(t.lag_in_force(), 1720);
    // The median turns to the new lag on its third arrival.
    for (int i = 0; i < 3; ++i) t.offer(at(3000 + c.away));
    EXPECT_EQ(t.lag_in_force() - 1720, c.moved) << c.away;
    EXPECT_EQ(t.jumps() - 1, c.jumps) << c.away;
  }
}

TEST(LagTracker, MedianOfFourIsTheThirdSmallest) {
  LagTracker t;
  // Locks on {3000, 3100} at 1,820; 3040 slews it to 1,788; with four lags the median
  // is 3080 (the third smallest), 12 away, so it stays (the second smallest would pull it).
  for (int64_t lag : {3000, 3100, 3040, 3080}) t.offer(at(lag));
  EXPECT_EQ(t.lag_in_force(), 1788);
}

TEST(LagTracker, OnANewPathTheFirstConfidentLagFarFromTheShiftSetsIt) {
  struct Case {
    const char* name;
    std::vector<LagMeasurement> offered;
    int64_t lag_in_force;
    bool locked;
  };
  // Locked at 1,720 on the old path (3,000) before each case.
  const Case cases[] = {
      {"far: set at once, not locked", {at(4000)}, 4000 - 1280, false},
      {"then one that agrees: locked there", {at(4000), at(4050)}, 4050 - 1280, true},
      {"within the jump limit: left to the lock", {at(3600)}, 1720, false},
      {"a low-confidence one first: the next confident one still counts", {at(9000, 0.2f), at(4000)}, 2720, false},
      {"only the first: a second far one waits for the lock", {at(3500), at(6000)}, 1720, false},
  };
  for (const auto& c : cases) {
    LagTracker t;
    for (int i = 0; i < 5; ++i) t.offer(at(3000));
    ASSERT_EQ(t.lag_in_force(), 1720);
    t.follow_new_path();
    EXPECT_FALSE(t.locked());
    for (const auto& m : c.offered) t.offer(m);
    EXPECT_EQ(t.lag_in_force(), c.lag_in_force) << c.name;
    EXPECT_EQ(t.locked(), c.locked) << c.name;
  }
  // A plain unlock (a reopened track) waits for the lock.
  LagTracker t;
  for (int i = 0; i < 5; ++i) t.offer(at(3000));
  t.unlock();
  t.offer(at(4000));
  EXPECT_EQ(t.lag_in_force(), 1720);
}

TEST(LagTracker, LowConfidenceBeforeTheLockEmptiesTheWindow) {
  LagTracker t;
  t.offer(at(3000));
  t.offer(at(3000, 0.29f));
  EXPECT_TRUE(t.window().empty());
  t.offer(at(3000));
  EXPECT_FALSE(t.locked());
}

}  // namespace
}  // namespace dravo::meeting::echo
