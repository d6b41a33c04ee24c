/*
 * Keeps dictation entries in memory and holds the rules for filling, clearing and counting their
 * texts. An entry is stamped by now_for_store, given empty texts where it had none on insert, and
 * swept at once if it falls outside the newest ones. The sweep by age waits for a call to prune or
 * prune_at. One mutex guards the list; readers return copies, so a caller holds no reference into
 * it.
 */
#include "core/pipeline_runner/history_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "core/base/time.h"

namespace dravo::pipeline_runner {

std::string TraceStoreError::to_string() const {
  switch (kind_) {
    case Kind::Open: return fmt::format("could not open trace store at {}: {}", path_, detail_);
    case Kind::Operation: return fmt::format("trace store operation failed: {}", detail_);
    case Kind::Serialization: return fmt::format("could not (de)serialize a history record: {}", detail_);
  }
  return detail_;
}

uint64_t process_clock_unix_ms() {
  static std::atomic<uint64_t> clock{0};
  const uint64_t now = unix_ms_now();
  // A failed exchange reloads `before`, so the loop ends once this call has stored `now` or
  // another thread has stored a time at least as late. With the clock at 1000 and a system time of
  // 990, the loop is skipped and 1000 is returned.
  uint64_t before = clock.load(std::memory_order_acquire);
  while (before < now &&
         !clock.compare_exchange_weak(before, now, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  return std::max(now, before);
}

StoreResult<uint64_t> TraceStore::next_inserted_at_unix_ms() { return process_clock_unix_ms(); }

StoreResult<size_t> TraceStore::prune(uint32_t retention_days) { return prune_at(retention_days, unix_ms_now()); }

HistoryEntry NewHistoryEntry::now_for_store(TraceStore& store) && {
  auto at = store.next_inserted_at_unix_ms();
  HistoryEntry e;
  e.trace = std::move(trace);
  e.raw_text = std::move(raw_text);
  e.cleaned_text = std::move(cleaned_text);
  e.inserted_at_unix_ms = at ? *at : process_clock_unix_ms();
  return e;
}

HistoryEntry stored_form(HistoryEntry entry) {
  if (!entry.raw_text) entry.raw_text.emplace();
  if (!entry.cleaned_text) entry.cleaned_text.emplace();
  return entry;
}

bool keeps_texts(const HistoryEntry& e) { return e.raw_text.has_value() || e.cleaned_text.has_value(); }

bool has_text(const HistoryEntry& e) {
  return (e.raw_text && !e.raw_text->empty()) || (e.cleaned_text && !e.cleaned_text->empty());
}

void clear_texts(HistoryEntry& e) {
  e.raw_text.reset();
  e.cleaned_text.reset();
}

uint64_t retention_cutoff(uint32_t retention_days, uint64_t now) {
  // The product is 64 bits wide and cannot overflow: even the largest day count gives about 3.7e17
  // ms.
  const uint64_t span = static_cast<uint64_t>(retention_days) * 86'400'000ull;
  // The comparison comes first because an unsigned subtraction would wrap to a huge cutoff and
  // clear everything. With 30 days and now = 5 the cutoff is 0.
  return now > span ? now - span : 0;
}

bool counts_as_delivered(DictationOutcome o) {
  return o == DictationOutcome::Pasted || o == DictationOutcome::ClipboardFallback;
}

std::optional<DeliveredRow> delivered_row(const HistoryEntry& e) {
  if (!counts_as_delivered(e.trace.outcome)) return std::nullopt;
  return DeliveredRow{e.trace.timings_ms.e2e, e.trace.cost.attempts.empty() ? std::nullopt : e.trace.timings_ms.cleanup,
                      e.inserted_at_unix_ms, e.trace.words_dictated};
}

// ---- InMemoryTraceStore ----

namespace {
// Newest first; equal times keep insertion order.
template <typename T>
void sort_newest_first(std::vector<T*>& v) {
  // Sorting pointers leaves the list itself in insertion order, which is what breaks ties between
  // equal times.
  std::stable_sort(v.begin(), v.end(),
                   [](const T* a, const T* b) { return a->inserted_at_unix_ms > b->inserted_at_unix_ms; });
}
}  // namespace

Status<TraceStoreError> InMemoryTraceStore::insert(HistoryEntry entry) {
  entry = stored_form(std::move(entry));
  std::lock_guard lock(mu_);
  // The search covers the whole list, which keeps ids unique and lets by_id stop at its first
  // match.
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const HistoryEntry& e) { return e.trace.trace_id == entry.trace.trace_id; });
  if (same != entries_.end()) {
    *same = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
  // Runs after a replacement too, since that can bring texts back to an entry older than the
  // newest 20.
  bound_locked();
  return {};
}

StoreResult<std::vector<HistoryEntry>> InMemoryTraceStore::recent(size_t limit) {
  if (limit == 0) return std::vector<HistoryEntry>{};
  std::vector<HistoryEntry> copy;
  {
    std::lock_guard lock(mu_);
    // Only the copy is made under the lock; sorting and cutting work on it afterwards, so writers
    // wait less.
    copy = entries_;
  }
  std::stable_sort(copy.begin(), copy.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    return a.inserted_at_unix_ms > b.inserted_at_unix_ms;
  });
  if (copy.size() > limit) copy.resize(limit);
  return copy;
}

StoreResult<std::optional<HistoryEntry>> InMemoryTraceStore::by_id(std::string_view id) {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_)
    if (e.trace.trace_id == id) return std::optional<HistoryEntry>(e);
  return std::optional<HistoryEntry>{};
}

StoreResult<size_t> InMemoryTraceStore::prune_at(uint32_t retention_days, uint64_t now) {
  // Without this return, 0 days would put the cutoff at `now` and clear every entry stamped up to
  // then.
  if (retention_days == 0) return size_t{0};
  const uint64_t cutoff = retention_cutoff(retention_days, now);
  std::lock_guard lock(mu_);
  size_t cleared = 0;
  for (auto& e : entries_) {
    // The text check keeps entries that were cleared earlier out of the count.
    if (e.inserted_at_unix_ms <= cutoff && keeps_texts(e)) {
      clear_texts(e);
      ++cleared;
    }
  }
  return cleared;
}

// The caller must hold mu_, which is not recursive; that is why insert calls this and not
// bound_last_n_texts. The pointers stay valid because the list does not grow meanwhile.
size_t InMemoryTraceStore::bound_locked() {
  if (entries_.size() <= kHistoryTextBound) return 0;
  std::vector<HistoryEntry*> order;
  order.reserve(entries_.size());
  for (auto& e : entries_) order.push_back(&e);
  sort_newest_first(order);
  size_t cleared = 0;
  for (size_t i = kHistoryTextBound; i < order.size(); ++i) {
    if (keeps_texts(*order[i])) {
      clear_texts(*order[i]);
      ++cleared;
    }
  }
  return cleared;
}

StoreResult<size_t> InMemoryTraceStore::bound_last_n_texts() {
  std::lock_guard lock(mu_);
  return bound_locked();
}

StoreResult<std::vector<DeliveredRow>> InMemoryTraceStore::delivered_rows() {
  std::vector<DeliveredRow> rows;
  {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
      if (auto row = delivered_row(e)) rows.push_back(*row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const DeliveredRow& a, const DeliveredRow& b) {
    return a.inserted_at_unix_ms < b.inserted_at_unix_ms;
  });
  return rows;
}

StoreResult<std::optional<uint64_t>> InMemoryTraceStore::first_inserted_at_unix_ms() {
  std::lock_guard lock(mu_);
  std::optional<uint64_t> first;
  // Scans for the minimum because insertion order need not be time order: a replaced entry keeps
  // its place but may carry a new time.
  for (const auto& e : entries_)
    if (!first || e.inserted_at_unix_ms < *first) first = e.inserted_at_unix_ms;
  return first;
}

}  // namespace dravo::pipeline_runner
