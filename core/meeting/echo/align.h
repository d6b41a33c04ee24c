// Pairing microphone blocks with the reference (system audio) played at the same
// moment: `ReferenceRing` holds the reference by absolute sample index, `LagEstimator`
// measures the echo delay by cross-correlation, and `LagTracker` turns measurements
// into a stable shift. All audio is mono at 16,000 samples per second.
//
// Each object belongs to one thread (the microphone track's); a LagWorker measures on
// its own thread for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dravo::meeting::echo {

inline constexpr size_t kRingLimit = 1'096'576;  // 68.536 s
inline constexpr size_t kMicWindow = 16'000;
inline constexpr size_t kRefWindow = 32'000;
inline constexpr int64_t kLagLead = 1'280;  // the reference is read 80 ms ahead of the measured delay
inline constexpr int64_t kJumpLimit = 640;  // a target further than this from the lag in force is set outright

class ReferenceRing {
 public:
  ReferenceRing();
  // One block whose first sample has absolute index `start`.
  void push(int64_t start, std::span<const float> samples);
  // `out` filled from absolute index `start`; what the ring does not hold reads as 0.
  void read(int64_t start, std::span<float> out) const;

  bool started() const { return started_; }
  int64_t start() const { return start_; }
  int64_t end() const { return start_ + static_cast<int64_t>(held_); }
  int64_t evicted_below() const { return evicted_below_; }

 private:
  void append(std::span<const float> samples);

  std::vector<float> buf_;
  size_t head_ = 0;  // buffer position of `start_`
  size_t held_ = 0;
  int64_t start_ = 0;
  int64_t evicted_below_ = INT64_MIN;
  bool started_ = false;
};

struct LagMeasurement {
  int64_t lag = 0;
  float confidence = 0;
  bool operator==(const LagMeasurement&) const = default;
};

class LagEstimator {
 public:
  LagEstimator();
  ~LagEstimator();
  LagEstimator(const LagEstimator&) = delete;
  LagEstimator& operator=(const LagEstimator&) = delete;

  // Exactly 16,000 microphone and 32,000 reference samples; none when the microphone is
  // silent or the reference too quiet at every shift.
  std::optional<LagMeasurement> measure(std::span<const float> mic, std::span<const float> reference);

  struct Plan;

 private:
  std::unique_ptr<Plan> plan_;
};

// A LagEstimator on a thread of its own ("dravo-echo-lag"), so a measurement costs the
// microphone track only the copy of its two windows. One measurement at a time: `start`
// hands the windows over, `wait` answers that measurement (waiting if it still runs).
class LagWorker {
 public:
  LagWorker();
  ~LagWorker();
  LagWorker(const LagWorker&) = delete;
  LagWorker& operator=(const LagWorker&) = delete;

  // Windows as `LagEstimator::measure` takes them; a measurement not yet waited for is
  // dropped.
  void start(std::span<const float> mic, std::span<const float> reference);
  std::optional<LagMeasurement> wait();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

class LagTracker {
 public:
  void offer(std::optional<LagMeasurement> m);
  // Forgets the window and the lock (the reference track reopened); the shift, jumps
  // and estimates stay.
  void unlock();
  // As `unlock`, for a reference that now reaches the microphone by another path (its
  // stream moved to another output): the first confident measurement that lies more
  // than the jump limit from the shift in force sets the shift at once; the lock still
  // waits for two that agree.
  void follow_new_path();

  int64_t lag_in_force() const { return lag_in_force_; }
  uint64_t jumps() const { return jumps_; }
  bool locked() const { return locked_; }
  bool confident() const { return confident_; }
  const std::vector<int64_t>& window() const { return window_; }
  const std::vector<int32_t>& estimates_ms() const { return estimates_ms_; }

 private:
  static int64_t median(std::vector<int64_t> v);
  std::vector<int64_t> window_;
  std::vector<int32_t> estimates_ms_;
  int64_t lag_in_force_ = 0;
  uint64_t jumps_ = 0;
  bool locked_ = false;
  bool confident_ = false;
  bool follow_first_ = false;
};

}  // namespace dravo::meeting::echo
