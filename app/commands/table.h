// The command table: every interface command the router knows, with its kind and its
// argument keys in decode order. Names are matched exactly (byte for byte); a name
// that is not here is "not found". The table is fixed and immutable.
#pragma once

#include <span>
#include <string_view>

#include "app/commands/command.h"

namespace dravo::commands {

// Every command, sorted by name.
std::span<const CommandSpec> command_table();
// The command of that exact name, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace dravo::commands
