// The stored form of a history entry: the compact JSON object {"trace", "raw_text",
// "cleaned_text", "inserted_at_unix_ms"}, and the reduced usage view read from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/pipeline_runner/history_store.h"

namespace dravo::pipeline_runner {

StoreResult<std::string> entry_to_json(const HistoryEntry& entry);
StoreResult<HistoryEntry> entry_from_json(std::string_view text);
// The same into `out`, which must hold a default entry (a reader that fills a list in
// place); after an error `out` holds nothing worth keeping.
Status<TraceStoreError> entry_from_json_into(std::string_view text, HistoryEntry& out);

// The usage view of a stored entry: only the trace's outcome, word count, end-to-end and
// clean-up timings and the number of clean-up attempts; everything else is skipped.
struct UsageRecord {
  DictationOutcome outcome = DictationOutcome::Failed;
  uint32_t words_dictated = 0;
  std::optional<uint64_t> e2e_ms;
  std::optional<uint64_t> cleanup_ms;
  size_t attempts = 0;
};
// The error is the reader's text ending in " at line L column C".
Result<UsageRecord, std::string> usage_record_from_json(std::string_view text);

}  // namespace dravo::pipeline_runner
