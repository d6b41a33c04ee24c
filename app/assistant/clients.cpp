/*
 * Keeps track of which assistants are connected and turns that into the rows and JSON the
 * interface shows. A connection is added unnamed, gets its client from the name it reports, may be
 * marked as having read, and is removed when it goes. Each real change, made under one lock, hands
 * a fresh full snapshot to the callback.
 */
#include "app/assistant/clients.h"

#include <chrono>

#include "core/base/json.h"
#include "core/base/unicode.h"

namespace dravo::app::assistant {

std::string_view label(std::optional<AssistantClientId> client) {
  if (!client) return "An assistant";
  switch (*client) {
    case AssistantClientId::ClaudeDesktop: return "Claude Desktop";
    case AssistantClientId::ClaudeCode: return "Claude Code";
    case AssistantClientId::Codex: return "Codex";
    case AssistantClientId::Cursor: return "Cursor";
    case AssistantClientId::VsCode: return "VS Code";
  }
  return "An assistant";
}

std::string_view client_name(AssistantClientId client) {
  // The enum's value is the index, so the word list must keep the order of the enum.
  return config::enum_words<AssistantClientId>().words[static_cast<uint8_t>(client)];
}

// Matches parts of the name regardless of case, the narrower words first: "claude-code" also
// contains "claude" and would otherwise be taken for Claude Desktop.
std::optional<AssistantClientId> label_for(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("claude-code") || has("claude code")) return AssistantClientId::ClaudeCode;
  if (has("claude")) return AssistantClientId::ClaudeDesktop;
  if (has("codex")) return AssistantClientId::Codex;
  if (has("cursor")) return AssistantClientId::Cursor;
  if (has("visual studio code") || has("vscode")) return AssistantClientId::VsCode;
  return std::nullopt;
}

std::string ConnectionFacts::to_json() const {
  json::Writer w;
  w.begin_object().key("listener").begin_object();
  if (std::holds_alternative<ListenerOff>(listener)) {
    w.field("state", "off");
  } else if (std::holds_alternative<ListenerListening>(listener)) {
    w.field("state", "listening");
  } else {
    w.field("state", "failed").field("error", std::get<ListenerFailed>(listener).error);
  }
  w.end_object().key("rows").begin_array();
  for (const auto& row : rows) {
    w.begin_object().key("client");
    if (row.client) w.value(client_name(*row.client));
    else w.null();
    w.field("name", row.name).key("lastReadUnixMs");
    if (row.last_read) w.value(*row.last_read);
    else w.null();
    w.end_object();
  }
  w.end_array().end_object();
  return w.text();
}

namespace {
uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
  // number.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}
}  // namespace

ClientRegistry::ClientRegistry(OnChange on_change, std::function<uint64_t()> now_unix_ms)
    : on_change_(std::move(on_change)), now_(now_unix_ms ? std::move(now_unix_ms) : wall_clock_ms) {}

uint64_t ClientRegistry::connected() {
  const uint64_t number = next_connection_.fetch_add(1);
  std::lock_guard lock(mu_);
  connections_.emplace(number, Entry{});
  changed_locked();
  return number;
}

// A missing name leaves the entry as it was, while an unrecognised one clears its client. Nothing
// is reported when the client stays the same or the connection has gone.
void ClientRegistry::saw(uint64_t connection, std::optional<std::string_view> name) {
  if (!name) return;
  const auto client = label_for(*name);
  std::lock_guard lock(mu_);
  auto it = connections_.find(connection);
  if (it == connections_.end() || it->second.client == client) return;
  it->second.client = client;
  changed_locked();
}

void ClientRegistry::gone(uint64_t connection) {
  std::lock_guard lock(mu_);
  // A repeated call finds nothing to erase and so sends no second event.
  if (connections_.erase(connection) > 0) changed_locked();
}

void ClientRegistry::read(uint64_t connection) {
  std::lock_guard lock(mu_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  it->second.last_read = now_();
  changed_locked();
}

void ClientRegistry::set_listener(ListenerState state) {
  std::lock_guard lock(mu_);
  if (listener_ == state) return;
  listener_ = std::move(state);
  changed_locked();
}

bool ClientRegistry::sees(AssistantClientId client) const {
  std::lock_guard lock(mu_);
  for (const auto& [number, entry] : connections_)
    if (entry.client == client) return true;
  return false;
}

ConnectionFacts ClientRegistry::facts() const {
  std::lock_guard lock(mu_);
  return facts_locked();
}

// The caller must hold the lock. Connections with the same label share a row that keeps the latest
// read: two Claude Code connections read at 1000 and 2000 give one row with 2000. All unrecognised
// clients fall into one row in the same way.
ConnectionFacts ClientRegistry::facts_locked() const {
  std::map<std::string, ClientRow> groups;  // ascending byte order of the name
  for (const auto& [number, entry] : connections_) {
    std::string name(label(entry.client));
    auto [it, fresh] = groups.try_emplace(name, ClientRow{entry.client, name, std::nullopt});
    if (entry.last_read && (!it->second.last_read || *entry.last_read > *it->second.last_read))
      it->second.last_read = entry.last_read;
  }
  ConnectionFacts facts;
  facts.listener = listener_;
  for (auto& [name, row] : groups) facts.rows.push_back(std::move(row));
  return facts;
}

// The callback runs while the lock is held, which keeps the snapshots in the order of the changes.
// It must therefore be quick and must not call the registry's public methods, as they take the
// same lock.
void ClientRegistry::changed_locked() {
  if (on_change_) on_change_(facts_locked());
}

}  // namespace dravo::app::assistant
