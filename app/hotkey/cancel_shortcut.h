// The Escape cancel of a running recording over the desktop's global shortcuts. The
// driver registers it when a recording starts and drops it when the recording ends.
// With a hold-to-talk key that is a modifier, Escape is also grabbed with that modifier,
// so that Escape pressed while the key is held cancels too. `recording_ended`, when
// given, runs after each drop (sway: leave the bindings' dictation mode). Called from the
// driver thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/enums.h"
#include "core/hotkey/neighbours.h"
#include "core/hotkey/x11/global_shortcuts.h"
#include "core/hotkey/x11/hotkey_source.h"

namespace dravo::app::hotkey {

// The configured hold-to-talk key, read when a recording starts.
using HoldKeyReader = std::function<std::optional<config::HoldToTalkKey>()>;

class GlobalCancelShortcut final : public dravo::hotkey::CancelShortcut {
 public:
  GlobalCancelShortcut(std::shared_ptr<dravo::hotkey::GlobalShortcuts> shortcuts, dravo::hotkey::AppHooks hooks,
                       HoldKeyReader hold_key = {}, std::function<void()> recording_ended = {})
      : shortcuts_(std::move(shortcuts)),
        hooks_(std::move(hooks)),
        hold_key_(std::move(hold_key)),
        recording_ended_(std::move(recording_ended)) {}

  void register_cancel(dravo::hotkey::EventSender sender, const std::string& trace_id) override;
  void unregister_cancel() override;

 private:
  std::shared_ptr<dravo::hotkey::GlobalShortcuts> shortcuts_;
  dravo::hotkey::AppHooks hooks_;
  HoldKeyReader hold_key_;
  std::function<void()> recording_ended_;
  // The hold key the chords were registered for, so that a change of the setting
  // during a recording still releases exactly those.
  std::optional<config::HoldToTalkKey> registered_for_;
};

}  // namespace dravo::app::hotkey
