// The assistants Dravo knows by name, and the registry of the assistants connected to
// the running tool service: which connections are open, which client each turned out
// to be, when each last read meetings, and whether the endpoint listens.
//
// `ClientRegistry` is safe for concurrent use. Every change hands the new facts to the
// change callback while the registry's lock is held, so the interface sees the changes
// in the order they happened; the callback must not call the registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/enums.h"

namespace dravo::app::assistant {

using config::AssistantClientId;

// "Claude Desktop", …; "An assistant" for none.
std::string_view label(std::optional<AssistantClientId> client);
// "claude_desktop", …
std::string_view client_name(AssistantClientId client);
// The client a self-reported name (from the protocol's handshake) belongs to.
std::optional<AssistantClientId> label_for(std::string_view name);

struct ListenerOff {
  bool operator==(const ListenerOff&) const = default;
};
struct ListenerListening {
  bool operator==(const ListenerListening&) const = default;
};
struct ListenerFailed {
  std::string error;
  bool operator==(const ListenerFailed&) const = default;
};
using ListenerState = std::variant<ListenerOff, ListenerListening, ListenerFailed>;

struct ClientRow {
  std::optional<AssistantClientId> client;
  std::string name;
  std::optional<uint64_t> last_read;  // Unix ms
  bool operator==(const ClientRow&) const = default;
};

struct ConnectionFacts {
  std::vector<ClientRow> rows;  // by display name, ascending bytes
  ListenerState listener;
  // {"listener": {...}, "rows": [...]}, the event's and the command's payload.
  std::string to_json() const;
};

class ClientRegistry {
 public:
  using OnChange = std::function<void(const ConnectionFacts&)>;
  explicit ClientRegistry(OnChange on_change, std::function<uint64_t()> now_unix_ms = {});

  uint64_t connected();
  void saw(uint64_t connection, std::optional<std::string_view> name);
  void gone(uint64_t connection);
  void read(uint64_t connection);
  void set_listener(ListenerState state);
  bool sees(AssistantClientId client) const;
  ConnectionFacts facts() const;

 private:
  struct Entry {
    std::optional<AssistantClientId> client;
    std::optional<uint64_t> last_read;
  };
  ConnectionFacts facts_locked() const;
  void changed_locked();

  OnChange on_change_;
  std::function<uint64_t()> now_;
  std::atomic<uint64_t> next_connection_{0};
  mutable std::mutex mu_;
  ListenerState listener_ = ListenerOff{};
  std::map<uint64_t, Entry> connections_;
};

}  // namespace dravo::app::assistant
