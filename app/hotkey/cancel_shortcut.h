// The Escape cancel of a running recording over the desktop's global shortcuts. The
// driver registers it when a recording starts and drops it when the recording ends.
// Called from the driver thread only.
#pragma once

#include <memory>
#include <string>

#include "core/hotkey/x11/hotkey_source.h"
#include "core/hotkey/neighbours.h"
#include "core/hotkey/x11/global_shortcuts.h"

namespace dravo::app::hotkey {

class GlobalCancelShortcut final : public dravo::hotkey::CancelShortcut {
 public:
  GlobalCancelShortcut(std::shared_ptr<dravo::hotkey::GlobalShortcuts> shortcuts, dravo::hotkey::AppHooks hooks)
      : shortcuts_(std::move(shortcuts)), hooks_(std::move(hooks)) {}

  void register_cancel(dravo::hotkey::EventSender sender, const std::string& trace_id) override;
  void unregister_cancel() override;

 private:
  std::shared_ptr<dravo::hotkey::GlobalShortcuts> shortcuts_;
  dravo::hotkey::AppHooks hooks_;
};

}  // namespace dravo::app::hotkey
