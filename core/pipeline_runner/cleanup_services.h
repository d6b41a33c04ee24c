// What the clean-up stages use of the language-model gateway and the local model
// runtime: the gateway's own interface, and the least one the local runtime implements. Calls are asynchronous;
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
#include "core/llm/gateway.h"
#include "core/llm/runtime_failure.h"
#include "core/pipeline_runner/reports/neighbour_services.h"

namespace dravo::pipeline_runner {

// The runtime's clean-up reply.
struct CleanupReply {
  std::string text;
  std::string model;
  uint32_t tokens_in = 0, tokens_out = 0;
  double cost_usd = 0.0;
  uint64_t latency_ms = 0;
  std::string prompt_version;
};

// Cloud and own-server clean-up go through the language-model gateway.
using llm::CleanupRequest;
using llm::GatewayError;
using llm::LlmCompletion;
using llm::LlmGateway;

// Why the local runtime did not serve (the local runtime's own reasons).
using llm::LocalRuntimeFailure;
using llm::local_failure_from_reason_code;
using llm::reason_code;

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
