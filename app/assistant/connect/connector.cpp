/*
 * Works out what the assistants page shows for a client and what is remembered after an action.
 * row() asks a connector for its entry, weighs the answer against the record and the mark to get
 * one state, and lets actions_for() derive the offered actions from it. merged_repairs() reads
 * those actions back to list the repairs that are due. Once an action has succeeded,
 * recorded_after() and mark_after() give the record and mark that a later row() takes as input.
 * Apart from Roots::current(), which reads the environment and the user database, the results
 * follow from the arguments.
 */
#include "app/assistant/connect/connector.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/json.h"

namespace dravo::app::assistant::connect {
namespace {

// A variable that is set but empty counts as unset. The text is copied because a later change to
// the environment may invalidate the pointer.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void write_snippet(json::Writer& w, const setup::SetupSnippet& s) {
  w.key("snippet").begin_object();
  w.field("client", s.client).field("place", s.place).field("text", s.text);
  w.end_object();
}

void write_row(json::Writer& w, const ClientRow& r) {
  w.begin_object();
  w.key("client").value(client_name(r.client));
  w.field("name", r.name);
  w.key("state").begin_object().key("state").value(state_name(r.state));
  // row() fills these two in this state only, so other rows leave the keys out.
  if (r.state == ConnectState::Unreadable) w.field("error", r.error).field("file", r.file);
  w.end_object();
  w.key("actions").begin_array();
  for (const OfferedAction& a : r.actions)
    w.begin_object().key("action").value(action_name(a.action)).key("confirm").value(a.confirm).end_object();
  w.end_array();
  write_snippet(w, r.snippet);
  w.end_object();
}

}  // namespace

Roots Roots::current() {
  Roots r;
  // HOME wins over the user database. If neither names a folder, home stays empty.
  if (auto home = env("HOME")) {
    r.home = *home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into a
    // path here.
    r.home = std::filesystem::path(pw->pw_dir);
  }
  // A relative XDG_CONFIG_HOME is ignored and ~/.config is used in its place. Without a home
  // either, app_support stays empty.
  if (auto config = env("XDG_CONFIG_HOME"); config && config->starts_with('/')) r.app_support = *config;
  else if (r.home) r.app_support = *r.home / ".config";
  // Read without env(), so an empty PATH is kept as an empty string and stays distinct from an
  // unset one.
  if (const char* p = std::getenv("PATH")) r.path = std::string(p);
  if (auto c = env("CLAUDE_CONFIG_DIR")) r.claude_config_dir = *c;
  if (auto c = env("CODEX_HOME")) r.codex_home = *c;
  return r;
}

std::string_view state_name(ConnectState s) {
  // Indexed by the enum's value, so the names must stay in the order of ConnectState and a new
  // state needs its name at the same position.
  static constexpr std::string_view kNames[] = {"notInstalled", "notConnected", "needsRestart",
                                                "connected",    "stalePath",    "missing",
                                                "unreadable",   "opened",       "unchecked"};
  return kNames[static_cast<size_t>(s)];
}

std::string ClientRow::to_json() const {
  json::Writer w;
  write_row(w, *this);
  return w.text();
}

std::string rows_json(const std::vector<ClientRow>& rows) {
  json::Writer w;
  w.begin_array();
  for (const ClientRow& r : rows) write_row(w, r);
  w.end_array();
  return w.text();
}

std::string ConnectPlan::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("client").value(client_name(client)).key("action").value(action_name(action));
  w.field("way", way).field("target", target).field("text", text);
  w.field("replaces", replaces).field("warning", warning);
  w.end_object();
  return w.text();
}

std::string changed_since(AssistantClientId client) {
  return fmt::format("{} changed since this page read it. Try again.", label(client));
}

// Picks the candidates by state first and then filters them by can_act. A missing entry in a
// config file gives reconnect with confirmation and forget without. If the client cannot act, only
// forget is left.
std::vector<OfferedAction> actions_for(Channel channel, ConnectState state, bool can_act) {
  using A = ConnectAction;
  using S = ConnectState;
  const bool link = channel == Channel::InstallLink;
  std::vector<A> list;
  switch (state) {
    case S::NotInstalled:
    case S::Unreadable: break;
    case S::NotConnected:
    case S::Unchecked: list = {A::Connect}; break;
    case S::NeedsRestart:
    case S::Connected:
      if (!link) list = {A::Remove};
      break;
    case S::StalePath: list = {A::Repair}; break;
    case S::Missing:
      if (!link) list = {A::Reconnect, A::Forget};
      break;
    case S::Opened:
      if (link) list = {A::Connect};
      break;
  }
  std::vector<OfferedAction> out;
  for (A a : list) {
    if (!can_act && a != A::Forget) continue;
    // Install links are never confirmed here, so a stale path offers a plain repair over a link
    // and a confirmed one over the other channels.
    out.push_back({a, can_act && !link && a != A::Forget});
  }
  return out;
}

ClientRow row(const ConnectClient& client, const Roots& roots, const std::string& exe, bool recorded,
              std::optional<Mark> mark, bool claude_desktop_seen) {
  ClientRow r;
  r.client = client.id();
  r.name = std::string(label(r.client));
  // Read once, so the state, error and file of a row all come from the same look at the client.
  const EntryRead read = client.read(roots);
  // The order of these checks is the rule. A client that is not installed or not readable ignores
  // the record and the mark. A found entry beats an opened link, and an opened link beats a
  // missing entry.
  if (std::holds_alternative<NotInstalled>(read)) {
    r.state = ConnectState::NotInstalled;
  } else if (const auto* bad = std::get_if<Unreadable>(&read)) {
    r.state = ConnectState::Unreadable;
    r.error = bad->error;
    r.file = bad->file;
  } else if (const auto* found = std::get_if<Found>(&read)) {
    // An entry that does not start this exe is stale even while a restart is pending.
    if (!found->entry.starts(exe)) r.state = ConnectState::StalePath;
    else if (mark == Mark::RestartPending && !claude_desktop_seen) r.state = ConnectState::NeedsRestart;
    else r.state = ConnectState::Connected;
  } else if (mark == Mark::LinkOpened) {
    r.state = ConnectState::Opened;
  } else if (std::holds_alternative<NoEntry>(read)) {
    // With no entry, the record decides: a recorded client has lost its entry, any other was never
    // connected.
    r.state = recorded ? ConnectState::Missing : ConnectState::NotConnected;
  } else {
    r.state = ConnectState::Unchecked;
  }
  r.actions = actions_for(client.channel(), r.state, client.can_act(roots));
  r.snippet = setup::snippet_for(exe, r.client);
  return r;
}

bool Facts::is_recorded(AssistantClientId c) const {
  return std::find(recorded.begin(), recorded.end(), c) != recorded.end();
}

std::vector<AssistantClientId> recorded_after(const std::vector<AssistantClientId>& before, Channel channel,
                                              AssistantClientId client, ConnectAction action) {
  if (channel == Channel::InstallLink) return before;
  const bool drop = action == ConnectAction::Remove || action == ConnectAction::Forget;
  std::vector<AssistantClientId> out;
  // Walking the ids instead of the old list gives id order and drops duplicates. The bound must be
  // the highest id, because any client beyond it would fall out of the record.
  for (uint8_t i = 0; i <= static_cast<uint8_t>(AssistantClientId::VsCode); ++i) {
    const auto id = static_cast<AssistantClientId>(i);
    const bool had = std::find(before.begin(), before.end(), id) != before.end();
    // The acting client is kept or dropped by the action alone, the others by the old list.
    // Forgetting Codex in {Codex, Codex, ClaudeCode} leaves {ClaudeCode}.
    if (id == client ? !drop : had) out.push_back(id);
  }
  return out;
}

std::vector<RepairFact> merged_repairs(std::vector<RepairFact> stored, const std::vector<ClientRow>& rows,
                                       const std::vector<AssistantClientId>& recorded) {
  // Old repairs of every client with a row go first, so a client that has since been mended does
  // not keep its old one. Clients without a row keep theirs.
  std::erase_if(stored, [&](const RepairFact& f) {
    return std::any_of(rows.begin(), rows.end(), [&](const ClientRow& r) { return r.client == f.client; });
  });
  for (const ClientRow& r : rows) {
    if (std::find(recorded.begin(), recorded.end(), r.client) == recorded.end()) continue;
    for (const OfferedAction& a : r.actions) {
      if (a.action == ConnectAction::Repair || a.action == ConnectAction::Reconnect) {
        stored.push_back({r.client, a.action});
        // One repair per row is enough, and the first one offered wins.
        break;
      }
    }
  }
  std::sort(stored.begin(), stored.end());
  return stored;
}

std::optional<Mark> mark_after(std::optional<Mark> before, Channel channel, ConnectAction action) {
  // Tested before the channel, so removing or forgetting clears the mark on all of them.
  if (action == ConnectAction::Remove || action == ConnectAction::Forget) return std::nullopt;
  switch (channel) {
    case Channel::ConfigFile: return Mark::RestartPending;
    case Channel::InstallLink: return Mark::LinkOpened;
    // A command-line action neither sets nor clears a mark.
    case Channel::CommandLine: return before;
  }
  return before;
}

}  // namespace dravo::app::assistant::connect
