// The own-server check run before the user saves a server of their own: does the
// address answer, is the key accepted, which models are listed, how large a context,
// does a chat come back, and (on request) is a JSON schema honoured. It never fails:
// every outcome is a ProbeReport, and the first failure decides what it says.
//
// One probe is one asynchronous operation; its requests run one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/runtime_task.h"
#include "core/llm/gateway.h"
#include "core/llm/own_server.h"

namespace dravo::http {
class Client;
}

namespace dravo::llm {

struct ProbeNoKey {};
struct ProbeUseSaved {};
struct ProbeKey {
  std::shared_ptr<const std::string> text;
};
using ProbeCredential = std::variant<ProbeNoKey, ProbeUseSaved, ProbeKey>;

struct ProbeRequest {
  ProbeCredential credential = ProbeNoKey{};
  std::string base_url;
  std::optional<std::string> model;
  bool check_structured = false;
  std::shared_ptr<const LlmGateway> gateway;
  std::optional<std::string> saved_base_url;
  OwnServerKey saved_key = OwnServerNoKey{};
};

enum class ProbeFailure : uint8_t {
  InvalidUrl,
  Unreachable,
  Timeout,
  Unauthorized,
  NoModel,
  ModelNotFound,
  NotOpenAiCompatible,
  StructuredOutputUnsupported
};
std::string_view probe_failure_word(ProbeFailure failure);  // "invalidUrl", ...

struct CheckOk {
  uint32_t latency_ms = 0;
};
struct CheckFailed {
  ProbeFailure kind;
};
struct CheckSkipped {};
using CheckOutcome = std::variant<CheckOk, CheckFailed, CheckSkipped>;

struct ListedModel {
  std::string id;
  std::optional<uint32_t> runtime_context_tokens;
  std::optional<uint32_t> advertised_max_context_tokens;
};

struct ProbeReport {
  std::string base_url;
  std::vector<std::string> models;
  std::optional<std::string> model;
  std::optional<uint32_t> runtime_context_tokens;
  std::optional<uint32_t> advertised_max_context_tokens;
  CheckOutcome chat = CheckSkipped{};
  CheckOutcome structured_output = CheckSkipped{};
  bool plain_http = false;
};
// {"baseUrl", "models", "model", "runtimeContextTokens", "advertisedMaxContextTokens",
//  "chat", "structuredOutput", "plainHttp"}
std::string probe_report_json(const ProbeReport& report);

rt::Task<ProbeReport> probe_own_server(ProbeRequest request);

// The probe's own JSON GET.
struct ProbeGetFailure {
  enum class Kind : uint8_t { SendFailed, TimedOut, HttpStatus, BodyTooLarge };
  Kind kind;
  uint16_t status = 0;
};
using ProbeGetOutcome = Result<std::string, ProbeGetFailure>;
rt::Task<ProbeGetOutcome> probe_get(std::shared_ptr<const http::Client> client, std::optional<std::string> key,
                                    std::string url, std::chrono::milliseconds limit);

// A listing (possibly empty), no listing (none), or the failure that stops the probe.
Result<std::optional<std::vector<ListedModel>>, ProbeFailure> read_listing(const ProbeGetOutcome& outcome);

ProbeFailure chat_failure(const GatewayError& error);

}  // namespace dravo::llm
