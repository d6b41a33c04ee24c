/*
 * Answers each hotkey edge with the action the caller must carry out, and moves between idle,
 * recording and processing. The role that started a recording is kept as the trigger, and only
 * that role's edges can stop it, while the Cancel role aborts a recording whatever started it. The
 * trigger and the activity guard are cleared together on the way back to idle.
 */
#include "core/hotkey/coordinator.h"

namespace dravo::hotkey {

// Keeps a guard that is already held, so the second call, on entering processing, does not count
// the same dictation twice.
void Coordinator::take_guard() {
  if (!activity_) activity_.emplace(crash_report::activity::Activity::Dictation);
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
      // With toggle on, the second press stops and the release of the first is ignored; with it
      // off, the release stops.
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
    case CoordinatorState::Processing: return CoordinatorAction::None;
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
