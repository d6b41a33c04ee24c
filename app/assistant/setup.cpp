/*
 * Builds the text a person pastes to add the "dravo" server to an assistant. snippet_for() picks
 * the form by client: shell commands built from the connect module's argument lists, a
 * pretty-printed configuration block, or one command with JSON as its argument.
 */
#include "app/assistant/setup.h"

#include "app/assistant/cli_commands.h"
#include "app/assistant/connect.h"
#include "core/base/json.h"

namespace dravo::app::assistant::setup {
namespace {

void write_args(json::Writer& w, std::string_view exe) {
  w.key("args").begin_array();
  for (const std::string& a : relay_args(exe)) w.value(a);
  w.end_array();
}

}  // namespace

std::string escape_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The first quote closes the string, the backslash gives a literal quote and the last one
    // reopens it: it's becomes it'\''s.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out;
}

std::string command_text(std::string_view tool, const std::vector<std::vector<std::string>>& commands,
                         std::string_view exe) {
  std::string out;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i) out += '\n';
    out += tool;
    for (const std::string& arg : commands[i]) {
      out += ' ';
      // Only the executable's path is quoted, as it may contain blanks. Other arguments are shown
      // as they are, so they must need no quoting.
      if (arg == exe) out += "'" + escape_single_quotes(arg) + "'";
      else out += arg;
    }
  }
  return out;
}

std::string servers_json(std::string_view exe) {
  json::Writer w(json::WriteOptions{.style = json::Style::Pretty});
  w.begin_object().key("mcpServers").begin_object().key("dravo").begin_object();
  write_args(w, exe);
  w.field("command", exe);
  w.end_object().end_object().end_object();
  return w.text();
}

SetupSnippet snippet_for(std::string_view exe, AssistantClientId client) {
  // "a terminal" suits the clients set up by command; those with a configuration file replace it.
  SetupSnippet s{std::string(label(client)), "a terminal", ""};
  switch (client) {
    case AssistantClientId::ClaudeDesktop:
      s.place = "claude_desktop_config.json (Settings \u203a Developer \u203a Edit Config)";
      s.text = servers_json(exe);
      break;
    case AssistantClientId::ClaudeCode:
      s.text = command_text("claude", connect::claude_commands(ConnectAction::Connect, exe), exe);
      break;
    case AssistantClientId::Codex:
      s.text = command_text("codex", connect::codex_commands(ConnectAction::Connect, exe), exe);
      break;
    case AssistantClientId::Cursor:
      s.place = "~/.cursor/mcp.json";
      s.text = servers_json(exe);
      break;
    case AssistantClientId::VsCode: {
      json::Writer w;
      w.begin_object();
      write_args(w, exe);
      w.field("command", exe).key("name").value("dravo");
      w.end_object();
      // Escaping covers the finished JSON, so a quote in the path survives the shell.
      s.text = "code --add-mcp '" + escape_single_quotes(w.text()) + "'";
      break;
    }
  }
  return s;
}

}  // namespace dravo::app::assistant::setup
