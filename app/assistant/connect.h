// The entry that starts this program's relay in an assistant's configuration, and the
// small records the connectors share: what reading an assistant's configuration found,
// the actions offered, and the connections that need repair. Pure values.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/assistant/clients.h"
#include "core/base/result.h"

namespace dravo::app::assistant {

inline constexpr std::string_view kNoProgramFile = "Dravo could not find its own program file.";

// This executable's canonical absolute path (/proc/self/exe), or kNoProgramFile,
// also when the file was replaced while running ("(deleted)").
Result<std::string, std::string> executable();
// Testable core of `executable`: the link's target as read.
Result<std::string, std::string> executable_from(std::string_view proc_exe);
// ["--mcp"], or nothing for a program named dravo-mcp.exe in any letter case.
std::vector<std::string> relay_args(std::string_view executable_path);

struct ServerEntry {
  std::string command;
  std::vector<std::string> args;
  // The entry starts `executable_path` in relay mode.
  bool starts(std::string_view executable_path) const;
  bool operator==(const ServerEntry&) const = default;
};

struct NotInstalled {
  bool operator==(const NotInstalled&) const = default;
};
struct Unreadable {
  std::string error;
  std::string file;
  bool operator==(const Unreadable&) const = default;
};
struct NoEntry {
  bool operator==(const NoEntry&) const = default;
};
struct Found {
  ServerEntry entry;
  bool operator==(const Found&) const = default;
};
struct Unchecked {
  bool operator==(const Unchecked&) const = default;
};
using EntryRead = std::variant<NotInstalled, Unreadable, NoEntry, Found, Unchecked>;

enum class ConnectAction : uint8_t { Connect, Remove, Repair, Reconnect, Forget };
std::string_view action_name(ConnectAction action);

struct RepairFact {
  AssistantClientId client;
  ConnectAction action;  // Repair or Reconnect
  auto operator<=>(const RepairFact&) const = default;
};

}  // namespace dravo::app::assistant
