// The GTK parts of quitting and the application menu. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/lifecycle/quit.h"

namespace dravo::app::lifecycle {

// The quit question as an information dialog titled "Dravo", transient for the window
// `parent` returns (the main window's GtkWindow*, or nullptr).
std::shared_ptr<QuitDialog> gtk_quit_dialog(std::function<void*()> parent);

// F11: full screen on and off for the GtkWindow.
void toggle_full_screen(void* gtk_window);

}  // namespace dravo::app::lifecycle
