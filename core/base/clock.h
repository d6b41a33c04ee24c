// Time as a part of the system reads it: the monotonic clock for deadlines and durations,
// the wall clock as Unix milliseconds, and waiting. Code that waits or stamps takes a
// `Clock` so that tests move time by hand (`ManualClock`) instead of sleeping. Both
// clocks here may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dravo {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time (CLOCK_MONOTONIC: sleep does not count).
  virtual time_point now() const = 0;
  // Wall-clock milliseconds since the Unix epoch (0 before it).
  virtual uint64_t unix_ms() const = 0;
  // Waits the whole duration (a wait cut short resumes for the rest).
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;

  // The system's clocks.
  static const Clock& system();
  // The same, for holders of a shared clock (it lives as long as the process).
  static std::shared_ptr<const Clock> system_shared();
};

// A clock that moves only when told: `sleep_for` and `advance` move both readings on.
class ManualClock final : public Clock {
 public:
  // Starts an hour after the monotonic clock's origin, at `unix_ms` on the wall clock.
  explicit ManualClock(uint64_t unix_ms = 0) : unix_ms_(unix_ms) {}

  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  uint64_t unix_ms() const override {
    std::lock_guard lock(mu_);
    return unix_ms_;
  }
  void sleep_for(std::chrono::nanoseconds d) const override { advance(d); }

  void advance(std::chrono::nanoseconds d) const {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<time_point::duration>(d);
    unix_ms_ += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  void set_unix_ms(uint64_t ms) const {
    std::lock_guard lock(mu_);
    unix_ms_ = ms;
  }
  // Whole milliseconds moved on since the start.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - kStart);
  }

 private:
  static constexpr time_point kStart{std::chrono::hours(1)};
  mutable std::mutex mu_;
  mutable time_point now_ = kStart;
  mutable uint64_t unix_ms_;
};

}  // namespace dravo
