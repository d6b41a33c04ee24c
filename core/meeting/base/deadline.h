// Bounded joins of a meeting's worker threads. A worker is never killed: it is joined
// within a budget, or handed back so the caller can detach it. A hold-up of one second
// or more of the waiting thread itself (the computer slept, the process was stopped)
// moves the deadline on by that gap, so a sleep never cuts a worker off.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "core/base/join_handle.h"
#include "core/base/log.h"
#include "core/meeting/base/session_types.h"

namespace dravo::meeting {

class Deadline {
 public:
  Deadline(const SessionClock& clock, uint64_t budget_ms) : clock_(&clock), last_check_(clock.mono_ms()) {
    at_ = last_check_ + budget_ms;
  }
  // Reads the clock; a gap of a second or more since the last check moves the deadline.
  bool passed();
  uint64_t at_ms() const { return at_; }

 private:
  const SessionClock* clock_;
  uint64_t last_check_;
  uint64_t at_ = 0;
};

namespace detail {
template <typename T>
struct JoinedValue {
  T value;
};
template <>
struct JoinedValue<void> {};
}  // namespace detail

template <typename T>
struct JoinOutcome {
  using Joined = detail::JoinedValue<T>;
  struct Panicked {};
  struct TimedOut {
    rt::JoinHandle<T> handle;  // drop it to detach the thread
  };
  std::variant<Joined, Panicked, TimedOut> result;
  bool joined() const { return std::holds_alternative<Joined>(result); }
  bool timed_out() const { return std::holds_alternative<TimedOut>(result); }
};

namespace detail {
void log_worker_panic(const std::string& text);
void log_worker_detached(uint64_t waited_ms);
}  // namespace detail

template <typename T>
JoinOutcome<T> join_until(rt::JoinHandle<T> handle, Deadline& deadline) {
  for (;;) {
    if (handle.is_finished()) {
      auto r = handle.join();
      if (r) {
        if constexpr (std::is_void_v<T>) {
          return {typename JoinOutcome<T>::Joined{}};
        } else {
          return {typename JoinOutcome<T>::Joined{std::move(*r)}};
        }
      }
      detail::log_worker_panic(r.error().to_string());
      return {typename JoinOutcome<T>::Panicked{}};
    }
    if (deadline.passed()) return {typename JoinOutcome<T>::TimedOut{std::move(handle)}};
    // Wakes as soon as the worker ends; the short slice keeps the deadline's clock read
    // often enough to notice a hold-up of the waiting thread.
    (void)handle.state()->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
  }
}

template <typename T>
JoinOutcome<T> join_within(rt::JoinHandle<T> handle, const SessionClock& clock, uint64_t budget_ms) {
  Deadline deadline(clock, budget_ms);
  auto out = join_until(std::move(handle), deadline);
  if (out.timed_out()) detail::log_worker_detached(budget_ms);
  return out;
}

}  // namespace dravo::meeting
