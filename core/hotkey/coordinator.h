// The dictation state machine: every hotkey event is answered with one action (start,
// stop and process, cancel, or nothing). While a dictation records or processes the
// coordinator holds the process-wide dictation activity guard (crash_report/activity_guard.h),
// which the crash hook and the activity marker read.
//
// `Coordinator` has no lock of its own: it lives in a `SharedCoordinator`, whose mutex
// is held for single reads and operations only, never across a capture start or stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/crash_report/activity_guard.h"
#include "core/hotkey/hotkey_event.h"

namespace dravo::hotkey {

class Coordinator {
 public:
  explicit Coordinator(bool toggle) : toggle_(toggle) {}

  CoordinatorAction handle_event(const HotkeyEvent& event);
  // Processing → Idle; nothing in any other state.
  void finish_processing();
  // Recording → Idle; nothing in any other state.
  void start_capture_failed();

  CoordinatorState state() const { return state_; }
  std::optional<HotkeyRole> trigger() const { return trigger_; }
  bool toggle() const { return toggle_; }
  bool holds_activity() const { return activity_.has_value(); }

 private:
  void take_guard();
  void back_to_idle();

  std::optional<crash_report::activity::ActivityGuard> activity_;
  std::optional<HotkeyRole> trigger_;
  CoordinatorState state_ = CoordinatorState::Idle;
  bool toggle_;
};

// The coordinator behind its mutex, shared by the driver, the hold-to-talk session and
// the pipeline's end-of-run guard.
class SharedCoordinator {
 public:
  explicit SharedCoordinator(bool toggle) : coordinator_(toggle) {}

  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return f(coordinator_);
  }
  CoordinatorState state() {
    return with([](Coordinator& c) { return c.state(); });
  }
  CoordinatorAction handle_event(const HotkeyEvent& e) {
    return with([&](Coordinator& c) { return c.handle_event(e); });
  }
  void finish_processing() {
    with([](Coordinator& c) { c.finish_processing(); });
  }
  void start_capture_failed() {
    with([](Coordinator& c) { c.start_capture_failed(); });
  }

 private:
  std::mutex mu_;
  Coordinator coordinator_;
};

}  // namespace dravo::hotkey
