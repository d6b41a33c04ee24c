/*
 * Grabs the cancel chords for a recording and later releases them for the same hold key, even if
 * the setting has changed meanwhile.
 */
#include "app/hotkey/cancel_shortcut.h"

#include "core/hotkey/x11/global_shortcut_source.h"

namespace dravo::app::hotkey {

void GlobalCancelShortcut::register_cancel(dravo::hotkey::EventSender sender, const std::string& trace_id) {
  if (!shortcuts_) return;
  registered_for_ = hold_key_ ? hold_key_() : std::nullopt;
  dravo::hotkey::register_cancel_shortcut(*shortcuts_, std::move(sender), trace_id, hooks_, registered_for_);
}

void GlobalCancelShortcut::unregister_cancel() {
  if (shortcuts_) dravo::hotkey::unregister_cancel_shortcut(*shortcuts_, registered_for_);
  // Runs even without a shortcut layer, when there was nothing to release.
  if (recording_ended_) recording_ended_();
}

}  // namespace dravo::app::hotkey
