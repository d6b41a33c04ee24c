// What the window and onboarding commands reach of the desktop shell, as managed
// states that start-up registers: the shell itself (overlay show and hide, the
// reduced-transparency preference) and the material each window was given. A
// material state is registered only when its window's step ran, so a read before then
// fails as a missing state instead of reporting a guess.
#pragma once

#include "app/shell/shell.h"
#include "app/shell/windows.h"

namespace dravo::commands {

struct ShellWindows {
  shell::Shell* shell = nullptr;  // lives for the whole run
};

struct MainWindowMaterial {
  shell::WindowMaterial material = shell::WindowMaterial::Solid;
};

struct OverlayMaterial {
  shell::WindowMaterial material = shell::WindowMaterial::Solid;
};

}  // namespace dravo::commands
