// Launch at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/dravo.desktop,
// whose Exec= line starts the running executable with "--background". The entry is
// on when the file exists without Hidden=true; it is written atomically, its path
// quoted and escaped by the Desktop Entry rules so that no character of the path can
// change what runs at login.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace dravo::shell {

class LaunchAtLogin {
 public:
  // `entry` is the .desktop file; `executable` what it starts.
  LaunchAtLogin(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}
  // The entry of this user's session and the running executable.
  static LaunchAtLogin for_this_session();

  Result<bool, std::string> is_enabled() const;
  Status<std::string> enable() const;
  // Removes the entry; an entry that is not there counts as removed.
  Status<std::string> disable() const;
  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The Exec= value for `executable` followed by " --background".
std::string autostart_exec_line(const std::string& executable);

// Registers the entry (again) when `register_entry` or `already_registered` holds;
// nothing otherwise, so an entry the user removed after setup stays removed.
Status<std::string> ensure_launch_at_login(bool register_entry, bool already_registered, const LaunchAtLogin& helper);

}  // namespace dravo::shell
