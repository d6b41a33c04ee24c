// What the assistant connectors share: the folders and variables they look in, the
// `ConnectClient` interface of one connector, the row of the assistants page with its
// state and the actions it offers, and the plan shown before a confirmed action.
//
// Connectors hold no state; every operation reads the assistant's files afresh. They
// block (files, child processes): callers run them on the blocking pool under the
// connector lock, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/connect.h"
#include "app/assistant/setup.h"
#include "core/base/result.h"

namespace dravo::app::assistant::connect {

// Where the connectors look; each member optional.
struct Roots {
  std::optional<std::filesystem::path> home;
  // Other programs' "application support": $XDG_CONFIG_HOME, else ~/.config.
  std::optional<std::filesystem::path> app_support;
  std::optional<std::string> path;                         // PATH
  std::optional<std::filesystem::path> claude_config_dir;  // CLAUDE_CONFIG_DIR
  std::optional<std::filesystem::path> codex_home;         // CODEX_HOME
  static Roots current();
};

enum class Channel : uint8_t { ConfigFile, CommandLine, InstallLink };

// The run-only mark of a client: its file was written (restart pending) or its install
// link was opened.
enum class Mark : uint8_t { RestartPending, LinkOpened };
using Marks = std::map<AssistantClientId, Mark>;

enum class ConnectState : uint8_t {
  NotInstalled,
  NotConnected,
  NeedsRestart,
  Connected,
  StalePath,
  Missing,
  Unreadable,
  Opened,
  Unchecked,
};
std::string_view state_name(ConnectState s);

struct OfferedAction {
  ConnectAction action;
  bool confirm = false;
  bool operator==(const OfferedAction&) const = default;
};

struct ClientRow {
  AssistantClientId client;
  std::string name;
  ConnectState state = ConnectState::NotInstalled;
  std::string error;  // unreadable only
  std::string file;   // unreadable only
  std::vector<OfferedAction> actions;
  setup::SetupSnippet snippet;
  std::string to_json() const;
};
std::string rows_json(const std::vector<ClientRow>& rows);

struct ConnectPlan {
  AssistantClientId client;
  ConnectAction action;
  std::string way;  // "file" or "command"
  std::string target;
  std::string text;
  std::optional<std::string> replaces;
  std::optional<std::string> warning;
  std::string to_json() const;
};

// How an action ended when a tool was run.
struct RunOutcome {
  enum class Kind : uint8_t { Succeeded, Failed, TimedOut } kind = Kind::Succeeded;
  bool operator==(const RunOutcome&) const = default;
};

// Runs an assistant's own tool.
class Runner {
 public:
  virtual ~Runner() = default;
  // The error text when the tool could not be started.
  virtual Result<RunOutcome, std::string> run(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                              const std::vector<std::filesystem::path>& extra_dirs) = 0;
};

using OpenInSystem = std::function<Status<std::string>(const std::string& target)>;

struct ConnectContext {
  const Roots& roots;
  const std::string& exe;
  Runner& runner;
  const OpenInSystem& open;
};

class ConnectClient {
 public:
  virtual ~ConnectClient() = default;
  virtual AssistantClientId id() const = 0;
  virtual Channel channel() const = 0;
  virtual EntryRead read(const Roots& roots) const = 0;
  virtual bool can_act(const Roots& roots) const = 0;
  virtual Result<ConnectPlan, std::string> plan(const ConnectContext& ctx, ConnectAction action) const = 0;
  virtual Status<std::string> act(const ConnectContext& ctx, ConnectAction action) const = 0;
};

// "{} changed since this page read it. Try again."
std::string changed_since(AssistantClientId client);
inline constexpr std::string_view kNothingToConfirm = "Nothing to confirm here.";

std::vector<OfferedAction> actions_for(Channel channel, ConnectState state, bool can_act);

ClientRow row(const ConnectClient& client, const Roots& roots, const std::string& exe, bool recorded,
              std::optional<Mark> mark, bool claude_desktop_seen);

// The facts every command reads first.
struct Facts {
  std::string exe;
  std::vector<AssistantClientId> recorded;
  Roots roots;
  bool claude_desktop_seen = false;
  bool is_recorded(AssistantClientId c) const;
};

// The recorded list after `action` succeeded for `client` (install links are never
// recorded), in id order without duplicates.
std::vector<AssistantClientId> recorded_after(const std::vector<AssistantClientId>& before, Channel channel,
                                              AssistantClientId client, ConnectAction action);

// The repairs of the rows whose client is recorded (the first repair or reconnect each
// offers), merged into `stored` in place of the repairs of those rows' clients, sorted.
std::vector<RepairFact> merged_repairs(std::vector<RepairFact> stored, const std::vector<ClientRow>& rows,
                                       const std::vector<AssistantClientId>& recorded);

// The mark a client has after `action` succeeded.
std::optional<Mark> mark_after(std::optional<Mark> before, Channel channel, ConnectAction action);

}  // namespace dravo::app::assistant::connect
