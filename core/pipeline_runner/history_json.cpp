/*
 * Turns history entries into compact JSON and back, and reads a small usage view from the same
 * stored text. Each record is described by one field list, and the entry's list drives the writer
 * and all three ways of reading, so both directions agree on member names. Usage records are read
 * through the parsed tree and then flattened into one struct.
 */
#include "core/pipeline_runner/history_json.h"

#include "core/base/json.h"
#include "core/base/json_record.h"
#include "core/pipeline_runner/reports/compact_json.h"
#include "core/pipeline_runner/reports/enum_spellings.h"
#include "core/pipeline_runner/reports/trace_json.h"

namespace dravo::pipeline_runner {

using json::Value;

namespace {

// These names are the stored format: changing a required one makes existing entries unreadable,
// and changing an optional one silently loses its value.
constexpr auto kEntryFields = [](auto& e, auto& f) {
  f.required("trace", e.trace);
  f.optional("raw_text", e.raw_text);
  f.optional("cleaned_text", e.cleaned_text);
  f.required("inserted_at_unix_ms", e.inserted_at_unix_ms);
};

// The usage view: UsageRecord → UsageTrace → UsageTimings and UsageCost; every member
// they do not name is skipped.
struct UsageTimings {
  std::optional<uint64_t> e2e, cleanup;
};
constexpr auto kUsageTimingsFields = [](auto& t, auto& f) {
  f.optional("e2e", t.e2e);
  f.optional("cleanup", t.cleanup);
};

// The attempts are counted, never read: whatever each element holds.
struct ElementCount {
  // An array of three attempts gives 3 even if its elements are malformed; anything but an array
  // is an error.
  static json::Result<size_t> decode(const Value& v) {
    auto elements = json::expect_array(v, "a sequence");
    if (!elements) return Err(std::move(elements.error()));
    return (*elements)->size();
  }
};
constexpr ElementCount kElementCount{};

struct UsageCost {
  size_t attempts = 0;
};
constexpr auto kUsageCostFields = [](auto& c, auto& f) { f.defaulted("attempts", c.attempts, kElementCount); };

struct UsageTrace {
  // Only a starting value: `outcome` is required, so a record without it is refused.
  DictationOutcome outcome = DictationOutcome::Failed;
  uint32_t words_dictated = 0;
  UsageTimings timings;
  UsageCost cost;
};

// Wraps a field list as a decoder, so that one record can be a member of another. The list is a
// reference template argument and must therefore be a namespace-scope constant defined earlier,
// which is why the inner records come first.
template <typename T, auto& kFields>
struct RecordOf {
  std::string_view name;
  json::Result<T> decode(const Value& v) const { return json::read_record<T>(v, name, kFields); }
};
constexpr RecordOf<UsageTimings, kUsageTimingsFields> kUsageTimings{"UsageTimings"};
constexpr RecordOf<UsageCost, kUsageCostFields> kUsageCost{"UsageCost"};

// With only `outcome` present, the result is 0 words, no timings and 0 attempts.
constexpr auto kUsageTraceFields = [](auto& t, auto& f) {
  f.required("outcome", t.outcome);
  f.defaulted("words_dictated", t.words_dictated);
  f.defaulted("timings_ms", t.timings, kUsageTimings);
  f.defaulted("cost", t.cost, kUsageCost);
};
constexpr RecordOf<UsageTrace, kUsageTraceFields> kUsageTrace{"UsageTrace"};

struct UsageEntry {
  UsageTrace trace;
};
constexpr auto kUsageEntryFields = [](auto& e, auto& f) { f.required("trace", e.trace, kUsageTrace); };

}  // namespace

StoreResult<std::string> entry_to_json(const HistoryEntry& entry) {
  // Checked before writing, so the error carries this function's own message; the writer is set to
  // refuse such numbers as well.
  if (auto refused = non_finite_measurement(entry.trace))
    return Err(TraceStoreError::serialization(std::move(*refused)));
  json::Writer w(json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  json::write_record(w, entry, kEntryFields);
  auto text = std::move(w).finish();
  if (!text) return Err(TraceStoreError::serialization(text.error().to_string()));
  return std::move(*text);
}

// Straight from the stored bytes into the entry; a text in any other form (or a fault)
// goes through the cursor and then the tree, which names the fault.
Status<TraceStoreError> entry_from_json_into(std::string_view text, HistoryEntry& out) {
  // The writer's own form, member by member at fixed places; then any JSON form.
  if (compact::read_text(text, out, kEntryFields)) return {};
  // The failed attempt may have filled some members, and an optional member absent from the text
  // would otherwise keep its stale value.
  out = HistoryEntry{};
  {
    json::Cursor c(text);
    // Requiring the end of the text rejects a valid entry followed by anything else.
    if (json::read_fields(c, out, kEntryFields) && c.at_end()) return {};
  }
  auto v = json::parse(text);
  if (!v) return Err(TraceStoreError::serialization(v.error().to_string()));
  auto e = json::read_record<HistoryEntry>(*v, "HistoryEntry", kEntryFields);
  if (!e) return Err(TraceStoreError::serialization(e.error().to_string()));
  // Replaces whatever the cursor left behind. On the error returns above, `out` may be partly
  // filled and must not be used.
  out = std::move(*e);
  return {};
}

StoreResult<HistoryEntry> entry_from_json(std::string_view text) {
  HistoryEntry e;
  if (auto read = entry_from_json_into(text, e); !read) return Err(std::move(read.error()));
  return e;
}

Result<UsageRecord, std::string> usage_record_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return Err(v.error().to_string());
  auto u = json::read_record<UsageEntry>(*v, "UsageRecord", kUsageEntryFields);
  if (!u) return Err(u.error().to_string());
  const UsageTrace& t = u->trace;
  // Filled by position: the two optional times are neighbours of the same type, so swapping them
  // would still compile.
  return UsageRecord{t.outcome, t.words_dictated, t.timings.e2e, t.timings.cleanup, t.cost.attempts};
}

}  // namespace dravo::pipeline_runner
