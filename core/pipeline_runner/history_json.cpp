#include "core/pipeline_runner/history_json.h"

#include "core/base/json.h"
#include "core/pipeline_runner/enum_spellings.h"
#include "core/pipeline_runner/trace_json.h"

namespace dravo::pipeline_runner {

using json::ObjectReader;
using json::Value;

namespace {

json::Result<HistoryEntry> decode_entry(const Value& v) {
  ObjectReader r(v, "HistoryEntry");
  HistoryEntry e;
  r.required("trace", e.trace);
  r.optional("raw_text", e.raw_text);
  r.optional("cleaned_text", e.cleaned_text);
  r.required("inserted_at_unix_ms", e.inserted_at_unix_ms);
  return r.finish(std::move(e));
}

// The usage view: UsageRecord → UsageTrace → UsageTimings and UsageCost.
struct UsageTimings {
  std::optional<uint64_t> e2e, cleanup;
};

json::Result<UsageTimings> decode_usage_timings(const Value& v) {
  ObjectReader r(v, "UsageTimings");
  UsageTimings t;
  r.optional("e2e", t.e2e);
  r.optional("cleanup", t.cleanup);
  return r.finish(std::move(t));
}

// The attempts are counted, never read: whatever each element holds.
json::Result<size_t> count_elements(const Value& v) {
  auto elements = json::detail::expect_array(v, "a sequence");
  if (!elements) return Err(std::move(elements.error()));
  return (*elements)->size();
}

json::Result<size_t> decode_usage_cost(const Value& v) {
  ObjectReader r(v, "UsageCost");
  size_t attempts = 0;
  r.field("attempts", ObjectReader::Presence::Defaulted, attempts, count_elements);
  return r.finish(std::move(attempts));
}

json::Result<UsageRecord> decode_usage_trace(const Value& v) {
  ObjectReader r(v, "UsageTrace");
  UsageRecord u;
  UsageTimings timings;
  r.required("outcome", u.outcome);
  r.defaulted("words_dictated", u.words_dictated);
  r.field("timings_ms", ObjectReader::Presence::Defaulted, timings, decode_usage_timings);
  r.field("cost", ObjectReader::Presence::Defaulted, u.attempts, decode_usage_cost);
  u.e2e_ms = timings.e2e;
  u.cleanup_ms = timings.cleanup;
  return r.finish(std::move(u));
}

json::Result<UsageRecord> decode_usage(const Value& v) {
  ObjectReader r(v, "UsageRecord");
  UsageRecord u;
  r.field("trace", ObjectReader::Presence::Required, u, decode_usage_trace);
  return r.finish(std::move(u));
}

}  // namespace

StoreResult<std::string> entry_to_json(const HistoryEntry& entry) {
  if (auto refused = non_finite_measurement(entry.trace))
    return Err(TraceStoreError::serialization(std::move(*refused)));
  json::Writer w(json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  w.begin_object();
  w.field("trace", entry.trace).field("raw_text", entry.raw_text);
  w.field("cleaned_text", entry.cleaned_text).field("inserted_at_unix_ms", entry.inserted_at_unix_ms);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return Err(TraceStoreError::serialization(text.error().to_string()));
  return std::move(*text);
}

StoreResult<HistoryEntry> entry_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return Err(TraceStoreError::serialization(v.error().to_string()));
  auto e = decode_entry(*v);
  if (!e) return Err(TraceStoreError::serialization(e.error().to_string()));
  return std::move(*e);
}

Result<UsageRecord, std::string> usage_record_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return Err(v.error().to_string());
  auto u = decode_usage(*v);
  if (!u) return Err(u.error().to_string());
  return std::move(*u);
}

}  // namespace dravo::pipeline_runner
