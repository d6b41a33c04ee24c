// Putting an unpacked release in place of the installation. The installation is the
// folder `make install` lays (the program, its application module and runtime files)
// with its marker ".dravo-install"; its path stays, so the launcher link, the desktop
// file and the autostart entry keep working. The staged folder is exchanged with it in
// one step (renameat2 RENAME_EXCHANGE); where the file system cannot, two renames with
// the old folder put back when the second fails. The old tree is left in the staging
// folder's place and swept at the next start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::update {

inline constexpr std::string_view kInstallMarker = ".dravo-install";
inline constexpr std::string_view kStagingPrefix = ".dravo-staging-";

// The file-system calls the swap makes; each answers 0 or an errno value.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};
FileSystem& real_file_system();

// Exchanges `staged` and `installed`; afterwards `staged` names the old tree. On
// failure the installation is as it was.
Status<std::string> swap_in(const std::filesystem::path& staged, const std::filesystem::path& installed,
                            FileSystem& fs = real_file_system());

// Whether the folder of the running program can update itself.
enum class Installation { PerUser, System, NotInstalled };
Installation installation_of(const std::filesystem::path& folder);
// The refusal for an installation that cannot update itself; empty for PerUser.
std::string_view refusal_of(Installation installation);

// Runs `{staged}/dravo-app --version` and checks that it prints "dravo-app {version}".
Status<std::string> check_staged_program(const std::filesystem::path& staged, std::string_view version);

// Removes staging folders (and the old trees they hold) left beside `installed`;
// returns how many went.
size_t sweep_leftovers(const std::filesystem::path& installed);

}  // namespace dravo::update
