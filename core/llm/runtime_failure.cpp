/*
 * Maps each failure reason to its fixed word and back through one table, and counts the failures
 * of a clean-up runtime. `count_failure` raises the atomic total, looks up the word, stores it
 * under the slot's mutex and then logs. The lookups themselves touch no shared state, so they need
 * no lock.
 */
#include "core/llm/runtime_failure.h"

#include <array>

#include "core/base/log.h"

namespace dravo::llm {
namespace {

// Indexed by the enum's numeric value, so the order must match `LocalRuntimeFailure`: ReadyTimeout
// is 3 and finds "ready_timeout". A new reason needs its word at the same place and a larger
// count.
constexpr std::array<std::string_view, kLocalRuntimeFailureCount> kReasonCodes{
    "runtime_missing", "model_missing", "spawn_failed",   "ready_timeout",    "disabled_for_session",
    "request_failed",  "empty_output",  "schema_invalid", "artifact_corrupt", "download_failed"};

// A list of lines in its debug form: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ", ";
    out += log::quote_debug(lines[i]);
  }
  return out + "]";
}

}  // namespace

std::string_view reason_code(LocalRuntimeFailure failure) { return kReasonCodes.at(static_cast<size_t>(failure)); }

std::optional<LocalRuntimeFailure> local_failure_from_reason_code(std::string_view code) {
  for (size_t i = 0; i < kReasonCodes.size(); ++i)
    if (kReasonCodes[i] == code) return static_cast<LocalRuntimeFailure>(i);
  return std::nullopt;
}

void count_failure(FailureCounters& counters, const LocalRuntimeError& error,
                   const std::optional<std::string>& trace_id) {
  counters.failures.fetch_add(1, std::memory_order_seq_cst);
  const std::string_view code = reason_code(error.reason);
  {
    // One lock covers both the flag and the text, and its scope ends before the warning is
    // written.
    std::lock_guard lock(counters.last_failure_mu);
    if (!counters.last_failure_poisoned) counters.last_failure = std::string(code);
  }
  log::warn("dravo_core::llm::local_runtime", "local cleanup runtime failure counted",
            {{"local_cleanup_failed", true},
             {"reason", code},
             {"llm_provider", "local"},
             {"llm_model", counters.model_id},
             {"backend", counters.backend},
             {"trace_id", trace_id ? std::string_view(*trace_id) : std::string_view("-")},
             {"detail", error.detail},
             {"logs", log::FieldValue::raw(quoted_list(error.logs))}});
}

}  // namespace dravo::llm
