// The assistant tool server: three read-only tools over the meeting store, one server
// per connection. Every call reads the settings, the wipe gate and the store afresh,
// so a change of the access level or of transcript sharing applies to the very next
// call. Tool work runs on the blocking pool while the gate is held shared; the data
// wipe closes the gate and waits for that work to end.
//
// A `ToolServer` never changes after it is built; `call` may run concurrently.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/assistant/clients.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/runtime.h"
#include "core/pipeline_runner/reports/signals.h"

namespace dravo::meeting {
class MeetingStore;
}

namespace dravo::app::assistant {

inline constexpr std::string_view kLogTarget = "dravo_app::assistant";

// What the tool server asks of the application. Safe for concurrent use.
class ToolHost {
 public:
  virtual ~ToolHost() = default;
  // meeting_assistant_access is read_only or read_write; no without settings.
  virtual bool access_on() = 0;
  virtual bool transcripts_shared() = 0;
  // The shared store, or "Meetings are not available this session." / its refusal.
  virtual Result<std::shared_ptr<dravo::meeting::MeetingStore>, std::string> meeting_store() = 0;
  virtual void record_usage(const pipeline_runner::UsageSignal& signal) = 0;
};

// Tool calls hold `lock` shared while they work; the wipe sets `closed`, then takes
// `lock` exclusively once, so it waits for calls in progress and later calls refuse.
struct WipeGate {
  std::shared_mutex lock;
  std::atomic<bool> closed{false};
};

// A protocol error of a call (the arguments did not read).
struct CallError {
  int64_t code = -32602;
  std::string message;
};

class ToolServer {
 public:
  ToolServer(std::shared_ptr<ToolHost> host, std::shared_ptr<WipeGate> gate, std::shared_ptr<ClientRegistry> registry,
             uint64_t connection);

  // The tools as published, sorted by name (an array of tool descriptions).
  static const json::Value& tools();
  static bool has_tool(std::string_view name);

  // Runs the named tool (one of `tools()`) with the call's "arguments" (null or absent:
  // none). `client_name` is the name the client gave, if known. The tool's result, or
  // the invalid-parameters error when the arguments do not read.
  rt::Task<Result<json::Value, CallError>> call(std::string name, json::Value arguments,
                                                std::optional<std::string> client_name) const;

  uint64_t connection() const { return connection_; }

 private:
  std::shared_ptr<ToolHost> host_;
  std::shared_ptr<WipeGate> gate_;
  std::shared_ptr<ClientRegistry> registry_;
  uint64_t connection_;
};

// The tool result: one text item and "isError".
json::Value tool_result(std::string text, bool is_error);

}  // namespace dravo::app::assistant
