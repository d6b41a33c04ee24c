/*
 * Works out which program file is running and which command line an assistant must hold to start
 * it. executable() reads the process's own link and passes the target to executable_from, which
 * checks and canonicalises it. relay_args derives the arguments from the file name alone, and
 * ServerEntry::starts compares an entry with exactly that path and those arguments.
 */
#include "app/assistant/connect.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/base/unicode.h"

namespace dravo::app::assistant {

Result<std::string, std::string> executable_from(std::string_view proc_exe) {
  // The kernel marks a program file replaced or removed while running; an entry naming
  // that path would start something else, or nothing.
  constexpr std::string_view kDeleted = " (deleted)";
  if (proc_exe.empty() || (proc_exe.size() >= kDeleted.size() && proc_exe.ends_with(kDeleted)))
    return Err(std::string(kNoProgramFile));
  std::error_code ec;
  // canonical also fails for a path that does not exist, so a vanished file ends as an error
  // without an exception.
  auto canonical = std::filesystem::canonical(std::filesystem::path(proc_exe), ec);
  if (ec) return Err(std::string(kNoProgramFile));
  return unicode::from_utf8_lossy(canonical.native());
}

Result<std::string, std::string> executable() {
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(std::string(kNoProgramFile));
  return executable_from(link.native());
}

std::vector<std::string> relay_args(std::string_view executable_path) {
  // Cutting at either separator lets a Windows path work on any platform: "C:\Dravo\DRAVO-MCP.EXE"
  // leaves "DRAVO-MCP.EXE", which matches once lowered.
  const auto cut = executable_path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? executable_path : executable_path.substr(cut + 1);
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "dravo-mcp.exe") return {};
  return {"--mcp"};
}

bool ServerEntry::starts(std::string_view executable_path) const {
  return command == executable_path && args == relay_args(executable_path);
}

std::string_view action_name(ConnectAction action) {
  switch (action) {
    case ConnectAction::Connect: return "connect";
    case ConnectAction::Remove: return "remove";
    case ConnectAction::Repair: return "repair";
    case ConnectAction::Reconnect: return "reconnect";
    case ConnectAction::Forget: return "forget";
  }
  // Reached only by a value outside the enumerators, each of which returns above.
  return "connect";
}

}  // namespace dravo::app::assistant
