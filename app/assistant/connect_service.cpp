/*
 * Lists the assistant clients, previews a change to one of them and carries it out. Each command
 * first takes the connector lock, whose guard also hands out the marks, then reads fresh facts and
 * judges the request against them. Plan stops at a description of the change; connect acts,
 * records the outcome in the settings, updates the mark and answers with a new row. Repairs found
 * in the rows are kept in the shared assistant state, and a hook runs when they change.
 */
#include "app/assistant/connect_service.h"

#include <algorithm>

#include "app/assistant/connect/cli.h"
#include "app/assistant/connect/connectors.h"
#include "app/assistant/connect/deeplink.h"
#include "app/assistant/state.h"
#include "app/state/app_state.h"
#include "core/base/log.h"

namespace dravo::app::assistant::connect {
namespace {

// The cast goes by number, so both enums must keep the same actions at the same values; the
// compiler does not check it.
ConnectAction action_of(commands::AssistantAction a) { return static_cast<ConnectAction>(a); }

std::optional<Mark> mark_of(const Marks& marks, AssistantClientId c) {
  const auto it = marks.find(c);
  return it == marks.end() ? std::nullopt : std::optional<Mark>(it->second);
}

bool holds(const std::vector<AssistantClientId>& list, AssistantClientId c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

}  // namespace

std::vector<RepairFact> recorded_repairs(const config::AppConfig& config, const Result<std::string, std::string>& exe,
                                         const Roots& roots) {
  std::vector<RepairFact> out;
  if (config.meeting_assistant_access == config::MeetingAssistantAccess::Off || !exe) return out;
  const auto& recorded = config.meeting_assistant_connected;
  std::vector<ClientRow> rows;
  for (auto& c : clients())
    if (holds(recorded, c->id())) rows.push_back(row(*c, roots, *exe, true, std::nullopt, false));
  return merged_repairs({}, rows, recorded);
}

Connectors::Connectors(Parts parts) : parts_(std::move(parts)) {
  // Plan and connect dereference the runner without a check, so an empty one is filled in here.
  if (!parts_.runner) parts_.runner = std::make_shared<SystemRunner>(std::chrono::seconds(20));
  if (!parts_.open) parts_.open = &open_in_system;
}

// Takes the marks by reference because reading can drop one; the caller must hold the connector
// lock.
Result<Facts, std::string> Connectors::read_facts(Marks& marks) {
  auto exe = parts_.executable();
  if (!exe) return Err(std::move(exe.error()));
  Facts f;
  f.exe = std::move(*exe);
  // Once the registry sees Claude Desktop, a pending restart counts as done and its mark goes;
  // another kind of mark stays.
  if (auto registry = parts_.assistant->registry(); registry && registry->sees(AssistantClientId::ClaudeDesktop)) {
    f.claude_desktop_seen = true;
    if (auto it = marks.find(AssistantClientId::ClaudeDesktop); it != marks.end() && it->second == Mark::RestartPending)
      marks.erase(it);
  }
  f.roots = parts_.roots();
  f.recorded = parts_.settings->config().meeting_assistant_connected;
  return f;
}

ClientRow Connectors::row_of(const ConnectClient& c, const Facts& facts, const Marks& marks,
                             const std::vector<AssistantClientId>& recorded) const {
  return row(c, facts.roots, facts.exe, holds(recorded, c.id()), mark_of(marks, c.id()), facts.claude_desktop_seen);
}

void Connectors::merge_repairs(const std::vector<ClientRow>& rows, const std::vector<AssistantClientId>& recorded) {
  // Connect passes a single row, so the stored repairs go in as well to stand for the other
  // clients. The hook runs only when the stored list changed.
  if (parts_.assistant->set_repairs(merged_repairs(parts_.assistant->repairs(), rows, recorded)) &&
      parts_.repairs_changed)
    parts_.repairs_changed();
}

void Connectors::record(Channel channel, AssistantClientId client, ConnectAction action) {
  const auto before = parts_.settings->config().meeting_assistant_connected;
  const auto after = recorded_after(before, channel, client, action);
  if (after == before) return;
  auto saved = parts_.settings->update_config([&](config::AppConfig& c) { c.meeting_assistant_connected = after; });
  // A failed save is only logged: the action itself is done by now, so connect still answers with
  // a row.
  if (!saved) log::warn(kLogTarget, "assistant connect not recorded", {{"error", saved.error()}});
}

Result<std::string, std::string> Connectors::clients() {
  auto held = parts_.assistant->lock_connectors();
  auto facts = read_facts(held.marks);
  if (!facts) return Err(std::move(facts.error()));
  std::vector<ClientRow> rows;
  for (auto& c : connect::clients()) rows.push_back(row_of(*c, *facts, held.marks, facts->recorded));
  merge_repairs(rows, facts->recorded);
  return rows_json(rows);
}

Result<std::string, std::string> Connectors::plan(AssistantClientId client, commands::AssistantAction action) {
  auto held = parts_.assistant->lock_connectors();
  auto facts = read_facts(held.marks);
  if (!facts) return Err(std::move(facts.error()));
  // The page's rows may be old, so the action is checked again on fresh facts. The last argument
  // is true here and false in connect: the tests see Connect for Cursor refused here and accepted
  // there.
  auto chosen = offered(*facts, held.marks, client, action_of(action), true);
  if (!chosen) return Err(std::move(chosen.error()));
  const ConnectContext ctx{facts->roots, facts->exe, *parts_.runner, parts_.open};
  auto planned = (*chosen)->plan(ctx, action_of(action));
  if (!planned) return Err(std::move(planned.error()));
  return planned->to_json();
}

Result<std::string, std::string> Connectors::connect(AssistantClientId client, commands::AssistantAction action) {
  auto held = parts_.assistant->lock_connectors();
  // Checked before a client is touched, so none is changed while the settings cannot take the
  // record.
  if (auto writable = parts_.settings->config_for_write(); !writable) return Err(std::move(writable.error()));
  auto facts = read_facts(held.marks);
  if (!facts) return Err(std::move(facts.error()));
  const ConnectAction what = action_of(action);
  auto chosen = offered(*facts, held.marks, client, what, false);
  if (!chosen) return Err(std::move(chosen.error()));
  const ConnectClient& c = **chosen;
  // Forget skips the client itself and goes straight to the record and the mark.
  if (what != ConnectAction::Forget) {
    const ConnectContext ctx{facts->roots, facts->exe, *parts_.runner, parts_.open};
    // A failed action returns before the record, the mark or the repairs are updated.
    if (auto done = c.act(ctx, what); !done) return Err(std::move(done.error()));
  }
  record(c.channel(), client, what);
  if (auto mark = mark_after(mark_of(held.marks, client), c.channel(), what)) held.marks[client] = *mark;
  else held.marks.erase(client);
  // Read again, because facts->recorded dates from before the record call above.
  const auto recorded = parts_.settings->config().meeting_assistant_connected;
  ClientRow r = row_of(c, *facts, held.marks, recorded);
  merge_repairs({r}, recorded);
  return r.to_json();
}

void Connectors::store_recorded_repairs() {
  auto held = parts_.assistant->lock_connectors();
  const auto repairs = recorded_repairs(parts_.settings->config(), parts_.executable(), parts_.roots());
  // Replaces the stored list instead of merging into it, so repairs of clients no longer recorded
  // disappear.
  if (parts_.assistant->set_repairs(repairs) && parts_.repairs_changed) parts_.repairs_changed();
}

}  // namespace dravo::app::assistant::connect
