// What one export sink holds before it sends: finished spans and the aggregated state of
// every metric instrument (cumulative sums, explicit-bucket histograms, the memory gauge),
// and their encoding as OTLP ExportTraceServiceRequest / ExportMetricsServiceRequest.
//
// Not thread-safe: one sink and its one export thread own it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dravo::telemetry::otlp {

using AttrValue = std::variant<std::string, bool, int64_t, double>;
struct Attribute {
  std::string key;
  AttrValue value;
  bool operator==(const Attribute&) const = default;
};
using Attributes = std::vector<Attribute>;

// A measurement's attribute set: text values only, in the order given.
using Labels = std::vector<std::pair<std::string, std::string>>;

struct Span {
  std::string name;
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  uint64_t start_ns = 0;
  uint64_t end_ns = 0;
  Attributes attributes;
};

// A fresh root span at the current time, with random trace and span ids.
Span start_span(std::string name);
void end_span(Span& span);

struct Series {
  Labels labels;
  // Sums: the running total (integer or float as the instrument's kind says). Histograms:
  // the count per bucket, the sum, min and max. Gauge: the last observation.
  uint64_t int_value = 0;
  double float_value = 0.0;
  std::vector<uint64_t> bucket_counts;
  uint64_t count = 0;
  double min = 0.0, max = 0.0;
};

class MetricStore {
 public:
  MetricStore();
  // A counter increment or a histogram observation on the named instrument. An unknown
  // name, or a call that does not fit the instrument's kind, is ignored.
  void add(std::string_view name, uint64_t value, const Labels& labels);
  void add(std::string_view name, double value, const Labels& labels);
  void record(std::string_view name, uint64_t value, const Labels& labels) {
    observe(name, double(value), value, labels);
  }
  void record(std::string_view name, double value, const Labels& labels) { observe(name, value, 0, labels); }
  void set_gauge(std::string_view name, uint64_t value, const Labels& labels);

  // The series of one instrument, in the order they were first updated.
  const std::vector<Series>& series(std::string_view name) const;
  bool empty() const;

  uint64_t start_ns() const { return start_ns_; }

 private:
  void observe(std::string_view name, double value, uint64_t int_value, const Labels& labels);
  Series& series_for(int index, const Labels& labels);
  uint64_t start_ns_;
  std::vector<std::vector<Series>> by_instrument_;
};

struct ResourceInfo {
  Attributes attributes;  // the defaults, then service.name and service.instance.id
};
// The resource of everything a sink exports: the exporter's own attributes, those of
// OTEL_RESOURCE_ATTRIBUTES ("k=v,k=v"), then service.name "dravo" and the instance id.
ResourceInfo make_resource(std::string_view instance_id, const char* env_attributes);

std::string encode_traces(const ResourceInfo& resource, const std::vector<Span>& spans);
// Every instrument with at least one series, cumulative, stamped at `now_ns`.
std::string encode_metrics(const ResourceInfo& resource, const MetricStore& metrics, uint64_t now_ns);

uint64_t now_unix_ns();

}  // namespace dravo::telemetry::otlp
