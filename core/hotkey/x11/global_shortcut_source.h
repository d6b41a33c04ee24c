// The tier-0 hotkey source: one chord registered with the global-shortcut layer, each
// press and release sent as a hotkey event of the source's role. Also the Escape cancel
// shortcut the driver holds for the length of a recording.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/config/enums.h"

#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/x11/chord.h"
#include "core/hotkey/x11/global_shortcuts.h"
#include "core/hotkey/x11/hotkey_source.h"

namespace dravo::hotkey {

class GlobalShortcutSource : public HotkeySource {
 public:
  GlobalShortcutSource(std::shared_ptr<GlobalShortcuts> shortcuts, Chord chord, HotkeyRole role, EventSender events);
  ~GlobalShortcutSource() override;

  Status<HotkeyError> start() override;
  void stop() override;
  const Chord& chord() const { return chord_; }

 private:
  std::shared_ptr<GlobalShortcuts> shortcuts_;
  Chord chord_;
  HotkeyRole role_;
  EventSender events_;
  bool registered_ = false;
};

// The chords that cancel a recording: Escape, and Escape with the hold-to-talk key's own
// modifier (Ctrl for Right Ctrl, Alt for Right Alt), since Escape pressed while that key
// is held reaches the server as Ctrl+Escape or Alt+Escape.
std::vector<Chord> cancel_chords(std::optional<config::HoldToTalkKey> hold_key);

// Registers the cancel chords for the running recording: a press of any of them sends a
// Cancel event. A refusal is logged and noticed once; the recording goes on either way.
void register_cancel_shortcut(GlobalShortcuts& shortcuts, EventSender events, std::string_view trace_id,
                              const AppHooks& app, std::optional<config::HoldToTalkKey> hold_key = std::nullopt);
// Called when the recording ends with the hold key it was registered for; errors are ignored.
void unregister_cancel_shortcut(GlobalShortcuts& shortcuts,
                                std::optional<config::HoldToTalkKey> hold_key = std::nullopt);

}  // namespace dravo::hotkey
