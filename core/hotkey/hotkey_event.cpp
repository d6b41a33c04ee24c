/*
 * Turns the hotkey and coordinator enums into fixed names. The switches have no default label, so
 * a compiler that warns about unhandled enumerators can point out a new value without a name. The
 * views refer to string literals and stay valid for the whole run.
 */
#include "core/hotkey/hotkey_event.h"

namespace dravo::hotkey {

std::string_view to_string(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::Dictate: return "Dictate";
    case HotkeyRole::Markdown: return "Markdown";
    case HotkeyRole::Cancel: return "Cancel";
  }
  // Reached only by a value outside the listed enumerators; as in the other overloads, it prints
  // as the enumerator numbered zero.
  return "Dictate";
}

std::string_view to_string(HotkeyEdge edge) {
  switch (edge) {
    case HotkeyEdge::Pressed: return "Pressed";
    case HotkeyEdge::Released: return "Released";
    case HotkeyEdge::Cancelled: return "Cancelled";
    case HotkeyEdge::Ended: return "Ended";
    case HotkeyEdge::Declined: return "Declined";
    case HotkeyEdge::DeclinedReleased: return "DeclinedReleased";
  }
  return "Pressed";
}

std::string_view to_string(CoordinatorAction action) {
  switch (action) {
    case CoordinatorAction::None: return "None";
    case CoordinatorAction::StartCapture: return "StartCapture";
    case CoordinatorAction::StopCapture: return "StopCapture";
    case CoordinatorAction::CancelCapture: return "CancelCapture";
  }
  return "None";
}

std::string_view to_string(CoordinatorState state) {
  switch (state) {
    case CoordinatorState::Idle: return "Idle";
    case CoordinatorState::Recording: return "Recording";
    case CoordinatorState::Processing: return "Processing";
  }
  return "Idle";
}

}  // namespace dravo::hotkey
