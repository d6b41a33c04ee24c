// Why the local model runtime could not serve: ten reasons with fixed codes (the
// stable words of traces, history, logs and telemetry), the failure record every part
// of the runtime returns, and the one place a clean-up runtime counts its failures.
//
// Everything here is safe to call from any thread; `count_failure` may run
// concurrently for the same counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace dravo::llm {

// The numeric value is the reason's number.
enum class LocalRuntimeFailure : uint8_t {
  RuntimeMissing,
  ModelMissing,
  SpawnFailed,
  ReadyTimeout,
  DisabledForSession,
  RequestFailed,
  EmptyOutput,
  SchemaInvalid,
  ArtifactCorrupt,
  DownloadFailed
};
inline constexpr size_t kLocalRuntimeFailureCount = 10;

std::string_view reason_code(LocalRuntimeFailure failure);  // "runtime_missing", ...
// The reason whose code equals `code` byte for byte.
std::optional<LocalRuntimeFailure> local_failure_from_reason_code(std::string_view code);

struct LocalRuntimeError {
  std::string detail;
  std::vector<std::string> logs;  // the starting server's recent output lines, if any
  LocalRuntimeFailure reason = LocalRuntimeFailure::SpawnFailed;

  static LocalRuntimeError of(LocalRuntimeFailure reason, std::string detail, std::vector<std::string> logs = {}) {
    return {std::move(detail), std::move(logs), reason};
  }
  std::string to_string() const { return detail; }
  bool operator==(const LocalRuntimeError&) const = default;
};

template <typename T>
using LocalResult = Result<T, LocalRuntimeError>;

// The counting fields of one clean-up runtime. `last_failure` has an explicit
// poisoned flag: once a holder failed while holding its lock, the slot keeps its
// value and counting only raises `failures` and logs.
struct FailureCounters {
  std::atomic<uint64_t> failures{0};
  std::mutex last_failure_mu;
  bool last_failure_poisoned = false;
  std::optional<std::string> last_failure;
  std::string model_id;
  std::string backend;  // "cpu", "vulkan", "metal", "cuda" or "rocm"
};

// Adds one to `failures`, stores the reason code, logs the warning
// "local cleanup runtime failure counted".
void count_failure(FailureCounters& counters, const LocalRuntimeError& error,
                   const std::optional<std::string>& trace_id);

}  // namespace dravo::llm

DRAVO_FORMAT_AS_STRING(dravo::llm::LocalRuntimeError);
