// The command-line assistants (Claude Code, Codex): found on this computer by their
// tool's name, changed only through the tool's own "mcp add" and "mcp remove", and
// confirmed by reading the tool's state file afterwards. The files are never edited
// here. Tools run through `Runner`; `SystemRunner` starts them as child processes with
// a time limit, their process group killed at the limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/cli_commands.h"
#include "app/assistant/connect.h"
#include "app/assistant/connect/connector.h"

namespace dravo::app::assistant::connect {

// The folders searched for tools, in order (duplicates kept).
std::vector<std::filesystem::path> candidate_dirs(const Roots& roots);
// The first candidate holding `name` as an executable regular file (links followed),
// skipping folders another user could have put it in: a folder, or a tool, that is
// world-writable or owned by neither this user nor root.
std::optional<std::filesystem::path> find_cli(std::string_view name, const Roots& roots);

std::optional<std::filesystem::path> claude_state_file(const Roots& roots);
std::optional<std::filesystem::path> codex_state_file(const Roots& roots);
// mcp_servers.dravo of a Codex config.toml.
EntryRead read_codex_entry(const std::filesystem::path& path);

struct CliSpec {
  std::string_view name;  // the tool's file name
  AssistantClientId id;
  std::optional<std::filesystem::path> (*state_file)(const Roots&);
  EntryRead (*read_state)(const std::filesystem::path&);
  Commands (*commands)(ConnectAction, std::string_view exe);
};
extern const CliSpec kClaudeCode;
extern const CliSpec kCodex;

class CliClient final : public ConnectClient {
 public:
  explicit CliClient(const CliSpec& spec) : spec_(spec) {}
  AssistantClientId id() const override { return spec_.id; }
  Channel channel() const override { return Channel::CommandLine; }
  EntryRead read(const Roots& roots) const override;
  bool can_act(const Roots& roots) const override;
  Result<ConnectPlan, std::string> plan(const ConnectContext& ctx, ConnectAction action) const override;
  Status<std::string> act(const ConnectContext& ctx, ConnectAction action) const override;

 private:
  const CliSpec& spec_;
};

class SystemRunner final : public Runner {
 public:
  explicit SystemRunner(std::chrono::milliseconds timeout = std::chrono::seconds(20)) : timeout_(timeout) {}
  Result<RunOutcome, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                      const std::vector<std::filesystem::path>& extra_dirs) override;

 private:
  std::chrono::milliseconds timeout_;
};

// The child's PATH: the tool's folder, its canonical folder, `extra`, then `current`;
// absolute entries only, each once. None (inherit) when an entry holds ':'.
std::optional<std::string> child_path(const std::filesystem::path& tool,
                                      const std::vector<std::filesystem::path>& extra, std::string_view current);

}  // namespace dravo::app::assistant::connect
