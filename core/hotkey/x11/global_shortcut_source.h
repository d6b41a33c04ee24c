// The tier-0 hotkey source: one chord registered with the global-shortcut layer, each
// press and release sent as a hotkey event of the source's role. Also the Escape cancel
// shortcut the driver holds for the length of a recording.
#pragma once

#include <memory>
#include <string_view>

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

// Registers Escape for the running recording: a press sends a Cancel event. A refusal
// is logged and noticed; the recording goes on either way.
void register_cancel_shortcut(GlobalShortcuts& shortcuts, EventSender events, std::string_view trace_id,
                              const AppHooks& app);
// Called when the recording ends; errors are ignored.
void unregister_cancel_shortcut(GlobalShortcuts& shortcuts);

}  // namespace dravo::hotkey
