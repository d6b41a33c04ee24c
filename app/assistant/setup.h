// The setup text of each assistant: what a person copies and puts in place by hand when
// the automatic action is not possible (the connectors' messages end "Use Copy
// instead."), and the way an assistant tool's command lines are shown in plans.
// Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/clients.h"

namespace dravo::app::assistant::setup {

struct SetupSnippet {
  std::string client;  // the label
  std::string place;   // where the text goes
  std::string text;    // what to copy
  bool operator==(const SetupSnippet&) const = default;
};

SetupSnippet snippet_for(std::string_view exe, AssistantClientId client);

// Every ' becomes '\'' so the text can stand between single quotes on a shell line.
std::string escape_single_quotes(std::string_view text);

// The tool's name and each command's arguments, joined by blanks; the argument equal to
// `exe` single-quoted. Commands are joined by line feeds.
std::string command_text(std::string_view tool, const std::vector<std::vector<std::string>>& commands,
                         std::string_view exe);

// {"mcpServers": {"dravo": {"args": […], "command": exe}}}, two-space indentation.
std::string servers_json(std::string_view exe);

}  // namespace dravo::app::assistant::setup
