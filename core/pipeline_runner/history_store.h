// The dictation history: one entry per finished dictation (its trace, raw and cleaned
// text, insertion time), reached only through `TraceStore`.
//
// The store never deletes an entry; it clears texts: only the 20 newest entries keep
// them, and the retention prune clears the texts of older entries. Implementations are
// shared by every thread that needs them and are safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::pipeline_runner {

// Texts survive on this many newest entries.
inline constexpr size_t kHistoryTextBound = 20;

struct HistoryEntry {
  DictationTrace trace;  // trace.trace_id is the entry's identity
  std::optional<std::string> raw_text;
  std::optional<std::string> cleaned_text;
  uint64_t inserted_at_unix_ms = 0;
  bool operator==(const HistoryEntry&) const = default;
};

// One delivered dictation, for usage figures.
struct DeliveredRow {
  std::optional<uint64_t> e2e_ms;
  std::optional<uint64_t> cleanup_ms;  // only when the trace lists a clean-up attempt
  uint64_t inserted_at_unix_ms = 0;
  uint32_t words_dictated = 0;
  bool operator==(const DeliveredRow&) const = default;
};

class TraceStoreError {
 public:
  enum class Kind : uint8_t { Open, Operation, Serialization };

  static TraceStoreError open(std::string path, std::string detail) {
    return {Kind::Open, std::move(path), std::move(detail)};
  }
  static TraceStoreError operation(std::string detail) { return {Kind::Operation, {}, std::move(detail)}; }
  static TraceStoreError serialization(std::string detail) { return {Kind::Serialization, {}, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const;
  bool operator==(const TraceStoreError&) const = default;

 private:
  TraceStoreError(Kind kind, std::string path, std::string detail)
      : kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string path_;
  std::string detail_;
};

template <typename T>
using StoreResult = Result<T, TraceStoreError>;

class TraceStore {
 public:
  virtual ~TraceStore() = default;

  virtual Status<TraceStoreError> insert(HistoryEntry entry) = 0;
  // Default: the process clock (never decreasing; equal within one millisecond).
  virtual StoreResult<uint64_t> next_inserted_at_unix_ms();
  // Newest first, at most `limit`.
  virtual StoreResult<std::vector<HistoryEntry>> recent(size_t limit) = 0;
  virtual StoreResult<std::optional<HistoryEntry>> by_id(std::string_view id) = 0;
  // Clears the texts of entries stamped at most now - days; 0 days means no limit.
  // Answers how many entries lost a text.
  virtual StoreResult<size_t> prune_at(uint32_t retention_days, uint64_t now_unix_ms) = 0;
  virtual StoreResult<size_t> prune(uint32_t retention_days);
  // Clears the texts of every entry beyond the 20 newest; answers how many lost a text.
  virtual StoreResult<size_t> bound_last_n_texts() = 0;
  // Pasted and clipboard-fallback dictations, oldest first.
  virtual StoreResult<std::vector<DeliveredRow>> delivered_rows() = 0;
  virtual StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() = 0;
};

struct NewHistoryEntry {
  DictationTrace trace;
  std::optional<std::string> raw_text;
  std::optional<std::string> cleaned_text;

  // Stamps the entry with the store's next insertion time, or the process clock when
  // the store cannot issue one.
  HistoryEntry now_for_store(TraceStore& store) &&;
};

// The process-wide clock: the greater of now and every time it issued before.
uint64_t process_clock_unix_ms();

// The in-memory store the run falls back to when the history file cannot be used; it
// forgets everything at exit and never fails.
class InMemoryTraceStore final : public TraceStore {
 public:
  InMemoryTraceStore() = default;

  Status<TraceStoreError> insert(HistoryEntry entry) override;
  StoreResult<std::vector<HistoryEntry>> recent(size_t limit) override;
  StoreResult<std::optional<HistoryEntry>> by_id(std::string_view id) override;
  StoreResult<size_t> prune_at(uint32_t retention_days, uint64_t now_unix_ms) override;
  StoreResult<size_t> bound_last_n_texts() override;
  StoreResult<std::vector<DeliveredRow>> delivered_rows() override;
  StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override;

 private:
  size_t bound_locked();
  std::mutex mu_;
  std::vector<HistoryEntry> entries_;  // insertion order
};

// ---- helpers shared by the stores ----

// The form an entry is stored in: a text the pipeline left out is stored empty, so an
// absent text always means "cleared by the store" and the text sweep can stop there.
HistoryEntry stored_form(HistoryEntry entry);
// Whether the entry still holds its texts (the sweeps have not cleared them), even
// when they are empty, as a failed dictation's are.
bool keeps_texts(const HistoryEntry& entry);
// Whether the entry holds a text worth showing: a raw or cleaned text that is not empty.
bool has_text(const HistoryEntry& entry);
void clear_texts(HistoryEntry& entry);
// The retention cutoff: now - days, or 0 when that would be negative.
uint64_t retention_cutoff(uint32_t retention_days, uint64_t now_unix_ms);
bool counts_as_delivered(DictationOutcome outcome);
// The usage figures of a delivered entry; none for an entry that was not delivered.
std::optional<DeliveredRow> delivered_row(const HistoryEntry& entry);

}  // namespace dravo::pipeline_runner

DRAVO_FORMAT_AS_STRING(dravo::pipeline_runner::TraceStoreError);
