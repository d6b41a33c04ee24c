/*
 * Plans and makes the edits that add Dravo to, or remove it from, Claude Desktop's JSON settings
 * file. read, plan and act each look the path up afresh, so a folder that vanished after the plan
 * makes act return an error. plan only describes the change; act hands it to edit_entry.
 */
#include "app/assistant/connect/claude_desktop.h"

#include <system_error>

#include "app/assistant/connect/safe_edit.h"
#include "core/base/unicode.h"

namespace dravo::app::assistant::connect {
namespace {

constexpr auto kId = AssistantClientId::ClaudeDesktop;

ServerEntry our_entry(const std::string& exe) { return ServerEntry{exe, relay_args(exe)}; }

}  // namespace

std::optional<std::filesystem::path> unix_config_path(const Roots& roots) {
  if (!roots.app_support) return std::nullopt;
  const std::filesystem::path folder = *roots.app_support / "Claude";
  std::error_code ec;
  // With an error code, a folder that cannot be examined counts as not installed and nothing is
  // thrown.
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder / "claude_desktop_config.json";
}

std::optional<std::string> plan_warning(bool has_team_key) {
  if (!has_team_key) return std::nullopt;
  return std::string("Claude's team settings can replace servers added here.");
}

EntryRead ClaudeDesktop::read(const Roots& roots) const {
  auto path = unix_config_path(roots);
  if (!path) return NotInstalled{};
  return read_entry(*path);
}

Result<ConnectPlan, std::string> ClaudeDesktop::plan(const ConnectContext& ctx, ConnectAction action) const {
  auto path = unix_config_path(ctx.roots);
  if (!path) return Err(changed_since(kId));
  const EntryRead present = read_entry(*path);
  std::optional<std::string> present_text;
  // Stays empty for an unreadable file as well as for a missing entry, so Remove is refused in
  // both cases.
  if (const auto* found = std::get_if<Found>(&present)) present_text = entry_text(found->entry);
  ConnectPlan plan{kId, action, "file", unicode::from_utf8_lossy(path->native()), "", std::nullopt, std::nullopt};
  switch (action) {
    case ConnectAction::Remove:
      if (!present_text) return Err(changed_since(kId));
      plan.text = *present_text;
      return plan;
    case ConnectAction::Connect:
    case ConnectAction::Repair:
    case ConnectAction::Reconnect:
      plan.text = entry_text(our_entry(ctx.exe));
      // Only a repair shows the old entry beside the new one, and only if one was found.
      if (action == ConnectAction::Repair) plan.replaces = present_text;
      plan.warning = plan_warning(has_root_key(*path, "remoteToolsDeviceName"));
      return plan;
    case ConnectAction::Forget: break;
  }
  return Err(std::string(kNothingToConfirm));
}

Status<std::string> ClaudeDesktop::act(const ConnectContext& ctx, ConnectAction action) const {
  // Forget has nothing to do in the file, so it succeeds here although plan refuses it.
  if (action == ConnectAction::Forget) return {};
  auto path = unix_config_path(ctx.roots);
  if (!path) return Err(changed_since(kId));
  // Left empty for Remove; the other actions all ask for the same entry.
  std::optional<ServerEntry> wanted;
  if (action != ConnectAction::Remove) wanted = our_entry(ctx.exe);
  return edit_entry(*path, wanted);
}

}  // namespace dravo::app::assistant::connect
