/*
 * Finds the assistants' command-line tools, runs their commands and checks the outcome in their
 * state files. One CliClient class serves both assistants: a CliSpec supplies the tool's name and
 * the functions that locate the state file, read it and build the commands. act finds the tool,
 * runs the commands in order, stops at the first failure and then reads the state file.
 * candidate_dirs serves both as the search order for the tool and as extra PATH folders for the
 * child process, which child_path joins.
 */
#include "app/assistant/connect/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "app/assistant/connect/safe_edit.h"
#include "app/assistant/setup.h"
#include "core/base/child_process.h"
#include "core/base/unicode.h"

namespace dravo::app::assistant::connect {
namespace {

namespace fs = std::filesystem;

// v1.2.3 → {1, 2, 3}; none for other names.
std::optional<std::vector<uint64_t>> node_version(std::string_view name) {
  if (name.size() < 2 || name[0] != 'v') return std::nullopt;
  std::vector<uint64_t> parts;
  size_t i = 1;
  for (;;) {
    const size_t start = i;
    uint64_t n = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
      const uint64_t d = static_cast<uint64_t>(name[i] - '0');
      // Tested before the step, because unsigned overflow would wrap silently: n * 10 + d fits
      // exactly when n is at most (UINT64_MAX - d) / 10.
      if (n > (UINT64_MAX - d) / 10) return std::nullopt;
      n = n * 10 + d;
      ++i;
    }
    // A part without digits rejects the whole name, as in "v1..2", "v1." or "vx".
    if (i == start) return std::nullopt;
    parts.push_back(n);
    if (i == name.size()) return parts;
    if (name[i] != '.') return std::nullopt;
    ++i;
  }
}

// Something another user could have written: world-writable, or owned by neither us nor root.
bool foreign(const struct stat& st) {
  return (st.st_mode & S_IWOTH) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
}

std::optional<fs::path> state_in(const std::optional<fs::path>& folder, const std::optional<fs::path>& home,
                                 const char* home_sub, const char* file) {
  // An explicit folder holds the file directly; home_sub applies only below home. With home /h the
  // Codex file is /h/.codex/config.toml, while a null home_sub gives /h/.claude.json.
  if (folder) return *folder / file;
  if (!home) return std::nullopt;
  return home_sub ? *home / home_sub / file : *home / file;
}

std::string shown(const fs::path& p) { return unicode::from_utf8_lossy(p.native()); }

// The path with "." and ".." resolved lexically and no trailing separator.
fs::path plain(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // lexically_normal keeps a trailing separator, so "/a//b/" is "/a/b/" at this point and its
  // parent is "/a/b". The root "/" has no relative part and is left alone.
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

}  // namespace

std::vector<fs::path> candidate_dirs(const Roots& roots) {
  std::vector<fs::path> out;
  if (roots.path) {
    std::string_view rest = *roots.path;
    for (;;) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Empty and relative entries depend on the working directory, so they are dropped.
      if (!entry.empty() && entry.front() == '/') out.emplace_back(std::string(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (roots.home) {
    out.push_back(*roots.home / ".local" / "bin");
    out.push_back(*roots.home / ".claude" / "local");
  }
  out.emplace_back("/home/linuxbrew/.linuxbrew/bin");
  out.emplace_back("/usr/local/bin");
  if (roots.home) {
    out.push_back(*roots.home / ".npm-global" / "bin");
    out.push_back(*roots.home / ".volta" / "bin");
    std::error_code ec;
    std::optional<std::pair<std::vector<uint64_t>, fs::path>> newest;
    // An error on opening or advancing the listing ends the loop without throwing; the newest
    // version found by then still counts.
    for (fs::directory_iterator it(*roots.home / ".nvm" / "versions" / "node", ec), end; !ec && it != end;
         it.increment(ec)) {
      auto version = node_version(it->path().filename().native());
      if (!version) continue;
      std::pair<std::vector<uint64_t>, fs::path> candidate{std::move(*version), it->path()};
      // Pairs compare the version first, number by number, so v18.20.0 beats v18.9.1, where
      // comparing text would pick the other.
      if (!newest || *newest < candidate) newest = std::move(candidate);
    }
    if (newest) out.push_back(newest->second / "bin");
  }
  return out;
}

std::optional<fs::path> find_cli(std::string_view name, const Roots& roots) {
  for (const fs::path& dir : candidate_dirs(roots)) {
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || foreign(folder)) continue;
    const fs::path tool = dir / std::string(name);
    struct stat st {};
    // Any one of the three execute bits is enough. A file that fails a check does not end the
    // search; the next folder is tried.
    if (::stat(tool.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0 || foreign(st)) continue;
    // Returned as found, with links unresolved; child_path adds the folder of the real file
    // itself.
    return tool;
  }
  return std::nullopt;
}

std::optional<fs::path> claude_state_file(const Roots& roots) {
  return state_in(roots.claude_config_dir, roots.home, nullptr, ".claude.json");
}

std::optional<fs::path> codex_state_file(const Roots& roots) {
  return state_in(roots.codex_home, roots.home, ".codex", "config.toml");
}

EntryRead read_codex_entry(const fs::path& path) {
  const std::string name = shown(path);
  const Unreadable bad{fmt::format("{} has an error.", name), name};
  auto file = read_regular_file(path);
  if (!file) return bad;
  if (!*file) return NoEntry{};
  if (!unicode::is_valid_utf8((*file)->text)) return bad;
  // The TOML library reports a syntax error by throwing.
  toml::table root;
  try {
    root = toml::parse((*file)->text);
  } catch (const toml::parse_error&) {
    return bad;
  }
  const toml::node* servers = root.get("mcp_servers");
  if (!servers) return NoEntry{};
  if (!servers->is_table()) return bad;
  const toml::node* dravo = servers->as_table()->get("dravo");
  if (!dravo) return NoEntry{};
  // A dravo value that is not a table, or has no string command, is still Found, with an empty
  // command. The name is taken, and starts() is false for any real program path.
  ServerEntry entry;
  if (const toml::table* t = dravo->as_table()) {
    if (auto command = t->get_as<std::string>("command")) entry.command = command->get();
    if (const toml::array* args = t->get_as<toml::array>("args")) {
      for (const toml::node& a : *args) {
        const auto* s = a.as_string();
        if (!s) {
          // One argument that is not a string voids the list. Otherwise ["--mcp", 5] would leave
          // just "--mcp" and could pass for a working entry.
          entry.args.clear();
          break;
        }
        entry.args.push_back(s->get());
      }
    }
  }
  return Found{std::move(entry)};
}

// CliClient keeps a reference to its spec, so a spec must outlive its clients, as these two do
// with static storage.
const CliSpec kClaudeCode{"claude", AssistantClientId::ClaudeCode, &claude_state_file, &read_entry, &claude_commands};
const CliSpec kCodex{"codex", AssistantClientId::Codex, &codex_state_file, &read_codex_entry, &codex_commands};

EntryRead CliClient::read(const Roots& roots) const {
  if (!find_cli(spec_.name, roots)) return NotInstalled{};
  auto state = spec_.state_file(roots);
  // The tool is there but no folder is known for its state, so whether an entry exists stays open;
  // NoEntry would claim too much.
  if (!state) return Unchecked{};
  return spec_.read_state(*state);
}

bool CliClient::can_act(const Roots& roots) const { return find_cli(spec_.name, roots).has_value(); }

Result<ConnectPlan, std::string> CliClient::plan(const ConnectContext& ctx, ConnectAction action) const {
  if (action == ConnectAction::Forget) return Err(std::string(kNothingToConfirm));
  auto tool = find_cli(spec_.name, ctx.roots);
  if (!tool) return Err(changed_since(spec_.id));
  std::optional<std::string> replaces;
  if (action == ConnectAction::Repair) {
    // A missing or unreadable old entry does not stop the repair plan; it just shows nothing to be
    // replaced.
    if (auto state = spec_.state_file(ctx.roots)) {
      const EntryRead read = spec_.read_state(*state);
      if (const auto* found = std::get_if<Found>(&read)) replaces = entry_text(found->entry);
    }
  }
  return ConnectPlan{spec_.id,
                     action,
                     "command",
                     shown(*tool),
                     setup::command_text(spec_.name, spec_.commands(action, ctx.exe), ctx.exe),
                     std::move(replaces),
                     std::nullopt};
}

Status<std::string> CliClient::act(const ConnectContext& ctx, ConnectAction action) const {
  if (action == ConnectAction::Forget) return {};
  auto tool = find_cli(spec_.name, ctx.roots);
  if (!tool) return Err(changed_since(spec_.id));
  const std::vector<fs::path> dirs = candidate_dirs(ctx.roots);
  const std::string_view name = label(spec_.id);
  // Order matters: a failed or timed-out command returns at once, so a repair whose remove fails
  // never reaches its add.
  for (const auto& args : spec_.commands(action, ctx.exe)) {
    auto ran = ctx.runner.run(*tool, args, dirs);
    if (!ran || ran->kind == RunOutcome::Kind::Failed)
      return Err(fmt::format("{} could not change its settings. Use Copy instead.", name));
    if (ran->kind == RunOutcome::Kind::TimedOut) return Err(fmt::format("{} did not answer. Try again.", name));
  }
  const std::string not_kept = fmt::format("{} did not keep the change. Use Copy instead.", name);
  auto state = spec_.state_file(ctx.roots);
  if (!state) return Err(not_kept);
  const EntryRead read = spec_.read_state(*state);
  // The tool's exit code is not enough. Remove needs NoEntry, so an unreadable file counts as not
  // kept; the other actions need an entry with exactly our path and arguments.
  const bool kept = action == ConnectAction::Remove
                        ? std::holds_alternative<NoEntry>(read)
                        : std::holds_alternative<Found>(read) && std::get<Found>(read).entry.starts(ctx.exe);
  if (!kept) return Err(not_kept);
  return {};
}

std::optional<std::string> child_path(const fs::path& tool, const std::vector<fs::path>& extra,
                                      std::string_view current) {
  // For /usr/local/bin/codex linked to /opt/c/bin/codex, no extra folders and a current value of
  // "/usr/local/bin/:/usr/bin", the result is "/usr/local/bin:/opt/c/bin:/usr/bin".
  std::vector<fs::path> entries;
  entries.push_back(tool.parent_path());
  std::error_code ec;
  // When the tool is a link, programs beside the real file are found too. If the path cannot be
  // resolved, this entry is left out.
  if (auto canonical = fs::canonical(tool, ec); !ec) entries.push_back(canonical.parent_path());
  entries.insert(entries.end(), extra.begin(), extra.end());
  for (;;) {
    const size_t colon = current.find(':');
    entries.emplace_back(std::string(current.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    current.remove_prefix(colon + 1);
  }
  std::vector<fs::path> kept;
  for (const fs::path& e : entries) {
    if (e.native().empty() || e.native().front() != '/') continue;
    // PATH has no escape for ':', so such a folder would be read as two entries. Only the tool's
    // folders and extra can trigger this, as current was split at each colon.
    if (e.native().find(':') != std::string::npos) return std::nullopt;
    // Equal as paths: component by component ("/a//b/" is "/a/b").
    const auto same = [&](const fs::path& k) { return plain(k) == plain(e); };
    // The first of equal entries keeps its place and spelling, so the tool's own folder stays in
    // front.
    if (std::none_of(kept.begin(), kept.end(), same)) kept.push_back(e);
  }
  std::string out;
  for (const fs::path& k : kept) {
    if (!out.empty()) out += ':';
    out += k.native();
  }
  return out;
}

Result<RunOutcome, std::string> SystemRunner::run(const fs::path& tool, const std::vector<std::string>& args,
                                                  const std::vector<fs::path>& extra_dirs) {
  ChildCommand child;
  child.program = tool;
  child.args = args;
  child.time_limit = timeout_;
  child.quiet_stderr = true;
  const char* path = std::getenv("PATH");
  // An unset PATH is passed as empty text, whose single empty entry child_path drops.
  child.path = child_path(tool, extra_dirs, path ? path : "");
  auto ran = run_child(child);
  // An error from run_child stays apart from a tool that ran and failed, though CliClient::act
  // answers both with the same message.
  if (!ran) return Err(ran.error().to_string());
  switch (ran->kind) {
    case ChildExit::Kind::TimedOut: return RunOutcome{RunOutcome::Kind::TimedOut};
    case ChildExit::Kind::Exited:
      if (ran->code == 0) return RunOutcome{RunOutcome::Kind::Succeeded};
      break;
    case ChildExit::Kind::Signalled: break;
  }
  // A nonzero exit code and death by a signal both end here.
  return RunOutcome{RunOutcome::Kind::Failed};
}

}  // namespace dravo::app::assistant::connect
