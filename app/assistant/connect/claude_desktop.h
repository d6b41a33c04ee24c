// Claude Desktop: its JSON settings file is edited in place (through safe_edit). It
// reads the file only when it starts, so a successful write leaves the row waiting for
// a restart until Claude Desktop connects.
#pragma once

#include <filesystem>
#include <optional>

#include "app/assistant/connect/connector.h"

namespace dravo::app::assistant::connect {

// <application support>/Claude/claude_desktop_config.json; none without the folder
// "Claude" (Claude Desktop is installed exactly when it exists).
std::optional<std::filesystem::path> unix_config_path(const Roots& roots);
// "Claude's team settings can replace servers added here." when the file has that key.
std::optional<std::string> plan_warning(bool has_team_key);

class ClaudeDesktop final : public ConnectClient {
 public:
  AssistantClientId id() const override { return AssistantClientId::ClaudeDesktop; }
  Channel channel() const override { return Channel::ConfigFile; }
  EntryRead read(const Roots& roots) const override;
  bool can_act(const Roots& roots) const override { return unix_config_path(roots).has_value(); }
  Result<ConnectPlan, std::string> plan(const ConnectContext& ctx, ConnectAction action) const override;
  Status<std::string> act(const ConnectContext& ctx, ConnectAction action) const override;
};

}  // namespace dravo::app::assistant::connect
