#include "core/hotkey/coordinator.h"

namespace dravo::hotkey {

namespace {
std::atomic<uint64_t> g_activity{0};
std::mutex g_observer_mu;
std::function<void()> g_observer;

void notify_observer() {
  std::function<void()> observer;
  {
    std::lock_guard lock(g_observer_mu);
    observer = g_observer;
  }
  if (observer) observer();
}
}  // namespace

ActivityGuard::ActivityGuard() {
  g_activity.fetch_add(1, std::memory_order_acq_rel);
  notify_observer();
}

ActivityGuard::~ActivityGuard() {
  uint64_t cur = g_activity.load(std::memory_order_acquire);
  while (cur > 0 && !g_activity.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) {
  }
  notify_observer();
}

uint64_t ActivityGuard::count() { return g_activity.load(std::memory_order_acquire); }

void ActivityGuard::set_observer(std::function<void()> observer) {
  std::lock_guard lock(g_observer_mu);
  g_observer = std::move(observer);
}

void Coordinator::take_guard() {
  if (!activity_) activity_.emplace();
}

void Coordinator::back_to_idle() {
  state_ = CoordinatorState::Idle;
  activity_.reset();
  trigger_.reset();
}

CoordinatorAction Coordinator::handle_event(const HotkeyEvent& event) {
  const HotkeyEdge edge = event.edge;
  if (event.role == HotkeyRole::Cancel) {
    if (state_ == CoordinatorState::Recording && (edge == HotkeyEdge::Pressed || edge == HotkeyEdge::Cancelled)) {
      back_to_idle();
      return CoordinatorAction::CancelCapture;
    }
    return CoordinatorAction::None;
  }
  switch (state_) {
    case CoordinatorState::Idle:
      if (edge != HotkeyEdge::Pressed) return CoordinatorAction::None;
      state_ = CoordinatorState::Recording;
      take_guard();
      trigger_ = event.role;
      return CoordinatorAction::StartCapture;
    case CoordinatorState::Recording: {
      const bool same = trigger_ == event.role;
      const bool stops = same && ((edge == HotkeyEdge::Pressed && toggle_) ||
                                  (edge == HotkeyEdge::Released && !toggle_) || edge == HotkeyEdge::Ended);
      if (stops) {
        state_ = CoordinatorState::Processing;
        take_guard();
        return CoordinatorAction::StopCapture;
      }
      if (same && edge == HotkeyEdge::Cancelled) {
        back_to_idle();
        return CoordinatorAction::CancelCapture;
      }
      return CoordinatorAction::None;
    }
    case CoordinatorState::Processing:
      return CoordinatorAction::None;
  }
  return CoordinatorAction::None;
}

void Coordinator::finish_processing() {
  if (state_ == CoordinatorState::Processing) back_to_idle();
}

void Coordinator::start_capture_failed() {
  if (state_ == CoordinatorState::Recording) back_to_idle();
}

}  // namespace dravo::hotkey
