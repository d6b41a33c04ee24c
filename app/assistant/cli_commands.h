// The command lines that connect and disconnect the command-line assistants (Claude
// Code, Codex) through the tool's own "mcp add" and "mcp remove": what the connectors
// run and what the setup text shows. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/connect.h"

namespace dravo::app::assistant::connect {

using Commands = std::vector<std::vector<std::string>>;

Commands claude_commands(ConnectAction action, std::string_view exe);
Commands codex_commands(ConnectAction action, std::string_view exe);

}  // namespace dravo::app::assistant::connect
