// What the clean-up stages use of the language-model gateways and the local model
// runtime: the least interfaces those owners implement. Calls are asynchronous;
// dropping an awaiting task abandons the call.
//
// Implementations are shared between dictations and must be safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/runtime_task.h"
#include "core/pipeline_runner/neighbour_services.h"

namespace dravo::pipeline_runner {

// One clean-up provider, carrying the clean-up budget; handed whole to the gateway.
struct ProviderConfig {
  std::string provider;  // "openai", "openrouter", "anthropic", "own_server"
  std::string model;
  std::string base_url;  // the own server's address; empty for the hosted providers
  std::optional<uint32_t> context_tokens;
  std::optional<std::string> api_key;
  uint64_t budget_ms = 4000;
};

// A provider's or the local runtime's clean-up reply.
struct CleanupReply {
  std::string text;
  std::string model;
  uint32_t tokens_in = 0, tokens_out = 0;
  double cost_usd = 0.0;
  uint64_t latency_ms = 0;
  std::string prompt_version;
};

struct GatewayError {
  std::string sentence;  // the full display text
  std::string code;      // content-free: "timeout after 4000ms", "transport", "parse", ...
  std::string to_string() const { return sentence; }
  const std::string& content_free() const { return code; }
};

class LlmGateway {
 public:
  virtual ~LlmGateway() = default;
  virtual rt::Task<Result<CleanupReply, GatewayError>> cleanup(std::string text,
                                                               ProviderConfig provider) = 0;
};

// Why the local runtime did not serve; the numeric value is the kind number.
enum class LocalRuntimeFailure : uint8_t {
  RuntimeMissing, ModelMissing, SpawnFailed, ReadyTimeout, DisabledForSession, RequestFailed,
  EmptyOutput, SchemaInvalid, ArtifactCorrupt, DownloadFailed
};
std::string_view reason_code(LocalRuntimeFailure failure);  // "runtime_missing", ...
std::optional<LocalRuntimeFailure> local_failure_from_reason_code(std::string_view code);

struct LocalCleanupRequest {
  std::vector<std::string> protected_terms;
  std::optional<std::string> extra_instructions;
  std::optional<std::string> trace_id;
  uint64_t budget_ms = 4000;
  uint8_t setting = 0;
};

struct LocalRuntimeStatus {
  std::string model;  // the leading text of the runtime's status: the served model's name
};

class LocalCleanupRuntime {
 public:
  virtual ~LocalCleanupRuntime() = default;
  virtual rt::Task<Result<CleanupReply, LocalRuntimeFailure>> cleanup(std::string text,
                                                                      LocalCleanupRequest request) = 0;
  virtual LocalRuntimeStatus status() const = 0;
  virtual std::optional<ModelPlacement> placement() const = 0;
};

}  // namespace dravo::pipeline_runner
