/*
 * Builds argument lists without the tool's own program name; several lists are to be run in order.
 */
#include "app/assistant/cli_commands.h"

namespace dravo::app::assistant::connect {
namespace {

// The head ends in "--", so the tool takes the executable and relay arguments after it as the
// server's command, not as its own options.
std::vector<std::string> add_command(std::vector<std::string> head, std::string_view exe) {
  head.emplace_back(exe);
  for (std::string& a : relay_args(exe)) head.push_back(std::move(a));
  return head;
}

}  // namespace

Commands claude_commands(ConnectAction action, std::string_view exe) {
  const std::vector<std::string> remove = {"mcp", "remove", "dravo", "--scope", "user"};
  const auto add = add_command({"mcp", "add", "--scope", "user", "dravo", "--"}, exe);
  switch (action) {
    case ConnectAction::Connect:
    case ConnectAction::Reconnect: return {add};
    // Removal comes first so the new entry replaces the old one; Codex repairs with a single add.
    case ConnectAction::Repair: return {remove, add};
    case ConnectAction::Remove: return {remove};
    case ConnectAction::Forget: break;
  }
  return {};
}

Commands codex_commands(ConnectAction action, std::string_view exe) {
  const auto add = add_command({"mcp", "add", "dravo", "--"}, exe);
  switch (action) {
    case ConnectAction::Connect:
    case ConnectAction::Reconnect:
    case ConnectAction::Repair: return {add};
    case ConnectAction::Remove: return {{"mcp", "remove", "dravo"}};
    // Forgetting needs no command, so the result is empty.
    case ConnectAction::Forget: break;
  }
  return {};
}

}  // namespace dravo::app::assistant::connect
