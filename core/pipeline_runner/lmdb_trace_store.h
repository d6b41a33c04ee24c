// The persistent history: one LMDB file ("history.redb") holding the named tables
// "history_records" (trace id → entry JSON) and "history_time_index" ((time, id) → empty,
// keyed by 8 little-endian time bytes then the id bytes, ordered by time then id),
// "history_usage" ((big-endian time, id) → 21 bytes of usage figures, one per delivered
// dictation, written with its record) and "history_meta" (the usage table's layout; a
// file without it has its usage table filled from the records once, at the opening).
//
// The open store holds the file exclusively; a second opener fails. Every operation is
// one transaction: writes are serialised and all-or-nothing, reads see one snapshot and
// do not wait for writers. Safe for concurrent use from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/lmdb/store_check.h"
#include "core/pipeline_runner/history_store.h"

namespace dravo::pipeline_runner {

class LmdbTraceStore final : public TraceStore {
 public:
  struct Options {
    // Starting size of the memory map; it doubles whenever a write finds it full.
    size_t initial_map_bytes = size_t{64} << 20;
    // Empty: the walk in a re-executed child (core/base/lmdb/store_check.h).
    lmdb::StoreChecker checker;
  };

  // Creates or opens the file (0600; a missing folder is created 0700) through the
  // checked open of core/base/lmdb: a damaged file is moved aside and a new one made.
  static StoreResult<std::unique_ptr<LmdbTraceStore>> open(const std::filesystem::path& path);
  static StoreResult<std::unique_ptr<LmdbTraceStore>> open(const std::filesystem::path& path, Options options);
  ~LmdbTraceStore() override;

  // Set when the file was damaged at the opening: where it was kept, and why.
  const std::optional<lmdb::MovedAside>& moved_aside() const;

  Status<TraceStoreError> insert(HistoryEntry entry) override;
  StoreResult<uint64_t> next_inserted_at_unix_ms() override;
  StoreResult<std::vector<HistoryEntry>> recent(size_t limit) override;
  StoreResult<std::optional<HistoryEntry>> by_id(std::string_view id) override;
  StoreResult<size_t> prune_at(uint32_t retention_days, uint64_t now_unix_ms) override;
  StoreResult<size_t> bound_last_n_texts() override;
  StoreResult<std::vector<DeliveredRow>> delivered_rows() override;
  StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override;

  // The time index key of an entry: 8 bytes of little-endian time, then the id bytes.
  static std::string index_key(uint64_t inserted_at_unix_ms, std::string_view id);
  // The order of index keys: by time as a number, then by the id bytes (<0, 0, >0).
  static int compare_index_keys(std::string_view a, std::string_view b);

  struct Impl;

 private:
  explicit LmdbTraceStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::pipeline_runner
