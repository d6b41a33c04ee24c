// The updater of the running application: its environment built from the managed states
// and the shell, the hooks start-up gives it (the tray's update item, the update
// notice's withdrawal), and the program a restart after an install runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/update/updater.h"

namespace dravo::commands {
class CommandHost;
class ManagedStates;
}  // namespace dravo::commands

namespace dravo::app::updater {

// What start-up hands the updater (a managed state); each hook may be empty.
struct UpdaterHooks {
  std::function<void(std::optional<std::string> label)> tray_label;  // any thread
  std::function<void()> withdraw_update_notice;                      // blocks
  std::function<void()> check_now;                                   // the menu's check: starts one, returns at once
};

// The application's environment: this build's update address, key and version, the
// folder of the running program, the meeting and capture tests, events and restart
// through `host`.
UpdaterEnv application_env(const commands::ManagedStates& states, commands::CommandHost& host);

// The installed program after an install (the restart runs it); none before.
void set_restart_program(std::filesystem::path program);
std::filesystem::path restart_program();  // "/proc/self/exe" when none was set

// The folder of the running program.
std::filesystem::path program_folder();

}  // namespace dravo::app::updater
