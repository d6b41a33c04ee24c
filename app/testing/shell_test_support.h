// The one real shell of a services test binary, with both windows built: GTK is
// initialised once per process, so every suite of the binary shares it.
#pragma once

#include "app/base/bridge.h"
#include "app/shell/context.h"
#include "app/shell/linux_shell.h"
#include "app/shell/windows.h"

namespace dravo::app::testing {

inline shell::LinuxShell* the_shell() {
  static shell::LinuxShell* shell = [] {
    if (!shell::LinuxShell::init_display()) return static_cast<shell::LinuxShell*>(nullptr);
    auto s = shell::LinuxShell::create(shell::build_context(), bridge_to(make_standin_dispatch()));
    (void)s->build_window(shell::kMainLabel);
    (void)s->build_window(shell::kOverlayLabel);
    return s.release();
  }();
  return shell;
}

}  // namespace dravo::app::testing
