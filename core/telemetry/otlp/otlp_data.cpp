/*
 * Collects spans and metric series in memory and encodes them as OTLP protobuf requests. Updates
 * find their instrument by name in the catalogue, then a series by its exact labels, and are
 * dropped if the name or the kind does not fit. Values are cumulative from the store's
 * construction, and encoding reads them without a reset. The encoders build nested messages from
 * the inside out, since a message is complete before its parent takes it in.
 */
#include "core/telemetry/otlp/otlp_data.h"

#include <chrono>
#include <random>

#include "core/telemetry/otlp/instruments.h"
#include "core/telemetry/otlp/proto_writer.h"

namespace dravo::telemetry::otlp {

// Uses the system clock because OTLP times count from the Unix epoch; a steady clock has no such
// origin.
uint64_t now_unix_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The generator is per thread, so starting spans needs no lock. The end time is left to end_span,
// which has to run before the span is encoded.
Span start_span(std::string name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Span s;
  s.name = std::move(name);
  // Ids are never all zero (an invalid id on the wire).
  do {
    for (auto& b : s.trace_id) b = static_cast<uint8_t>(rng());
  } while (s.trace_id == std::array<uint8_t, 16>{});
  do {
    for (auto& b : s.span_id) b = static_cast<uint8_t>(rng());
  } while (s.span_id == std::array<uint8_t, 8>{});
  s.start_ns = now_unix_ns();
  return s;
}

void end_span(Span& span) { span.end_ns = now_unix_ns(); }

// Makes one slot per catalogue entry, so an instrument index is also an index into by_instrument_.
// The start time goes out as the start of each cumulative point.
MetricStore::MetricStore() : start_ns_(now_unix_ns()), by_instrument_(catalogue().size()) {}

// Labels must match in order as well as in content. The reference returned holds only until the
// next series is added to the same instrument, since push_back may move them all.
Series& MetricStore::series_for(int index, const Labels& labels) {
  auto& all = by_instrument_[static_cast<size_t>(index)];
  for (auto& s : all)
    if (s.labels == labels) return s;
  Series s;
  s.labels = labels;
  const auto& inst = catalogue()[static_cast<size_t>(index)];
  // One bucket more than there are bounds: the last takes values beyond the highest bound.
  if (inst.kind == Kind::HistogramU64 || inst.kind == Kind::HistogramF64)
    s.bucket_counts.assign(inst.bounds.size() + 1, 0);
  all.push_back(std::move(s));
  return all.back();
}

// An unknown name or another kind of instrument is ignored without an error, so a misspelt name
// simply yields no figure.
void MetricStore::add(std::string_view name, uint64_t value, const Labels& labels) {
  int i = instrument_index(name);
  if (i < 0 || catalogue()[static_cast<size_t>(i)].kind != Kind::CounterU64) return;
  series_for(i, labels).int_value += value;
}

// The negated comparison below also turns NaN away, as NaN fails every ordering test.
void MetricStore::add(std::string_view name, double value, const Labels& labels) {
  int i = instrument_index(name);
  if (i < 0 || catalogue()[static_cast<size_t>(i)].kind != Kind::CounterF64) return;
  // A monotonic sum takes no negative increment.
  if (!(value >= 0.0)) return;
  series_for(i, labels).float_value += value;
}

// Keeps the sum twice, as double and as integer; encode_metrics picks the one that fits the
// instrument's kind.
void MetricStore::observe(std::string_view name, double value, uint64_t int_value, const Labels& labels) {
  int i = instrument_index(name);
  if (i < 0) return;
  const auto& inst = catalogue()[static_cast<size_t>(i)];
  if (inst.kind != Kind::HistogramU64 && inst.kind != Kind::HistogramF64) return;
  // Comes before series_for, so a rejected value does not leave an empty series behind.
  if (value != value) return;  // NaN has no bucket
  Series& s = series_for(i, labels);
  s.bucket_counts[bucket_of(inst.bounds, value)] += 1;
  // The count must still be the old one here: 0 marks the first value, which sets both min and max
  // whatever they held.
  if (s.count == 0 || value < s.min) s.min = value;
  if (s.count == 0 || value > s.max) s.max = value;
  s.count += 1;
  s.float_value += value;
  s.int_value += int_value;
}

void MetricStore::set_gauge(std::string_view name, uint64_t value, const Labels& labels) {
  int i = instrument_index(name);
  if (i < 0 || catalogue()[static_cast<size_t>(i)].kind != Kind::GaugeU64) return;
  series_for(i, labels).int_value = value;
}

// An unknown name gets a shared empty vector, so the returned reference is valid in either case.
const std::vector<Series>& MetricStore::series(std::string_view name) const {
  static const std::vector<Series> none;
  int i = instrument_index(name);
  return i < 0 ? none : by_instrument_[static_cast<size_t>(i)];
}

bool MetricStore::empty() const {
  for (const auto& s : by_instrument_)
    if (!s.empty()) return false;
  return true;
}

ResourceInfo make_resource(std::string_view instance_id, const char* env_attributes) {
  ResourceInfo r;
  // Replaces the value of a key already present, so keys stay unique and keep their first
  // position.
  auto put = [&](std::string key, std::string value) {
    for (auto& a : r.attributes)
      if (a.key == key) {
        a.value = std::move(value);
        return;
      }
    r.attributes.push_back({std::move(key), std::move(value)});
  };
  put("telemetry.sdk.name", "dravo-otlp");
  put("telemetry.sdk.language", "cpp");
  put("telemetry.sdk.version", "1.0.0");
  if (env_attributes) {
    std::string_view rest(env_attributes);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      // Without a comma the position is npos, and substr then takes all that is left.
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      size_t eq = item.find('=');
      // Drops items with no "=" or an empty key. The split is at the first "=", so "a=b=c" gives
      // key "a" and value "b=c".
      if (eq == std::string_view::npos || eq == 0) continue;
      put(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
  }
  // Set after the environment's attributes, so these two override it, while the sdk keys above can
  // be overridden.
  put("service.name", "dravo");
  put("service.instance.id", std::string(instance_id));
  return r;
}

namespace {

// The numbers are OTLP field numbers, one for each value type. A new alternative in AttrValue
// needs its own branch, or the final std::get throws.
ProtoWriter any_value(const AttrValue& v) {
  ProtoWriter w;
  if (auto* s = std::get_if<std::string>(&v)) w.bytes(1, *s);
  else if (auto* b = std::get_if<bool>(&v)) w.varint(2, *b ? 1 : 0);
  else if (auto* i = std::get_if<int64_t>(&v)) w.varint(3, static_cast<uint64_t>(*i));
  else w.dbl(4, std::get<double>(v));
  return w;
}

ProtoWriter key_value(std::string_view key, const AttrValue& v) {
  ProtoWriter w;
  w.bytes(1, key);
  w.message(2, any_value(v));
  return w;
}

void put_attributes(ProtoWriter& w, uint32_t field, const Attributes& attrs) {
  for (const auto& a : attrs) w.message(field, key_value(a.key, a.value));
}

void put_labels(ProtoWriter& w, uint32_t field, const Labels& labels) {
  for (const auto& [k, v] : labels) w.message(field, key_value(k, AttrValue(v)));
}

ProtoWriter resource_message(const ResourceInfo& r) {
  ProtoWriter w;
  put_attributes(w, 1, r.attributes);
  return w;
}

ProtoWriter scope_message() {
  ProtoWriter w;
  w.bytes(1, "dravo");
  return w;
}

constexpr uint64_t kCumulative = 2;
constexpr uint64_t kSpanKindInternal = 1;

}  // namespace

std::string encode_traces(const ResourceInfo& resource, const std::vector<Span>& spans) {
  ProtoWriter scope_spans;
  scope_spans.message(1, scope_message());
  for (const auto& s : spans) {
    ProtoWriter sp;
    // The ids travel as raw bytes, 16 and 8 of them, not as hex text.
    sp.bytes(1, std::string_view(reinterpret_cast<const char*>(s.trace_id.data()), s.trace_id.size()));
    sp.bytes(2, std::string_view(reinterpret_cast<const char*>(s.span_id.data()), s.span_id.size()));
    sp.bytes(5, s.name);
    sp.varint(6, kSpanKindInternal);
    sp.fixed64(7, s.start_ns);
    sp.fixed64(8, s.end_ns);
    put_attributes(sp, 9, s.attributes);
    scope_spans.message(2, sp);
  }
  ProtoWriter rs;
  rs.message(1, resource_message(resource));
  rs.message(2, scope_spans);
  ProtoWriter req;
  req.message(1, rs);
  return req.take();
}

// `now_ns` is the time of each point written here, so one request shows all series at the same
// moment.
std::string encode_metrics(const ResourceInfo& resource, const MetricStore& metrics, uint64_t now_ns) {
  ProtoWriter scope_metrics;
  scope_metrics.message(1, scope_message());
  for (const auto& inst : catalogue()) {
    const auto& all = metrics.series(inst.name);
    if (all.empty()) continue;
    ProtoWriter data;
    for (const auto& s : all) {
      ProtoWriter p;
      if (inst.kind == Kind::HistogramU64 || inst.kind == Kind::HistogramF64) {
        put_labels(p, 9, s.labels);
        p.fixed64(2, metrics.start_ns());
        p.fixed64(3, now_ns);
        p.fixed64(4, s.count);
        // Integer histograms sum as integers and convert once here, so small additions are not
        // rounded along the way.
        p.dbl(5, inst.kind == Kind::HistogramU64 ? double(s.int_value) : s.float_value);
        p.packed_fixed64(6, s.bucket_counts, [](uint64_t v) { return v; });
        // A packed double and a fixed64 with the same bits look alike on the wire, so the bounds
        // can go through the fixed64 writer.
        p.packed_fixed64(7, inst.bounds, [](double v) { return std::bit_cast<uint64_t>(v); });
        if (s.count > 0) {
          p.dbl(11, s.min);
          p.dbl(12, s.max);
        }
      } else {
        put_labels(p, 7, s.labels);
        // A gauge is a current value with no period behind it, so it has no start time.
        if (inst.kind != Kind::GaugeU64) p.fixed64(2, metrics.start_ns());
        p.fixed64(3, now_ns);
        if (inst.kind == Kind::CounterF64) p.dbl(4, s.float_value);
        else p.fixed64(6, s.int_value);  // sfixed64 as_int
      }
      data.message(1, p);
    }
    ProtoWriter m;
    m.bytes(1, inst.name);
    m.bytes(2, inst.description);
    m.bytes(3, inst.unit);
    switch (inst.kind) {
      case Kind::GaugeU64: m.message(5, data); break;
      case Kind::CounterU64:
      case Kind::CounterF64:
        data.varint(2, kCumulative);
        // Marks the sum as monotonic; a histogram has no such field and gets only the temporality.
        data.varint(3, 1);
        m.message(7, data);
        break;
      case Kind::HistogramU64:
      case Kind::HistogramF64:
        data.varint(2, kCumulative);
        m.message(9, data);
        break;
    }
    scope_metrics.message(2, m);
  }
  ProtoWriter rm;
  rm.message(1, resource_message(resource));
  rm.message(2, scope_metrics);
  ProtoWriter req;
  req.message(1, rm);
  return req.take();
}

}  // namespace dravo::telemetry::otlp
