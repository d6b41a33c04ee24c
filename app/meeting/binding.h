// The meeting shortcut: one chord registered with the global-shortcut layer whose press
// starts a meeting, or stops the one that is live. The registered chord is kept under
// a mutex held only to read or store it, never while the shortcut layer works.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/hotkey/x11/chord.h"
#include "core/hotkey/x11/global_shortcuts.h"
#include "core/hotkey/neighbours.h"

namespace dravo::app {
class AppState;
}

namespace dravo::app::meeting {

// What the toggle reaches of meeting control.
class MeetingControl {
 public:
  virtual ~MeetingControl() = default;
  virtual bool live() = 0;
  // Started with the shortcut as trigger; a refusal answers its text.
  virtual Status<std::string> start_from_shortcut() = 0;
  virtual void stop_by_user() = 0;
  // Tells the interface that a start was refused.
  virtual void emit_refusal(const std::string& refusal) = 0;
};

struct MeetingBindingContext {
  AppState* app = nullptr;
  std::shared_ptr<dravo::hotkey::GlobalShortcuts> shortcuts;
  // Nothing when no meeting state is managed.
  std::function<std::shared_ptr<MeetingControl>()> meetings;
  std::shared_ptr<dravo::hotkey::Notifier> notifier;
};

// Runs on the shortcut thread for every edge of the chord.
void toggle_meeting(const MeetingBindingContext& ctx, dravo::hotkey::HotkeyEdge edge);

class MeetingBinding {
 public:
  Status<std::string> register_chord(const MeetingBindingContext& ctx, const dravo::hotkey::Chord& chord);
  // Start-up: the stored setting; failures are logged, the tray still starts meetings.
  void register_persisted(const MeetingBindingContext& ctx);
  std::optional<dravo::hotkey::Chord> registered() const;

 private:
  mutable std::mutex mu_;
  std::optional<dravo::hotkey::Chord> chord_;
};

}  // namespace dravo::app::meeting
