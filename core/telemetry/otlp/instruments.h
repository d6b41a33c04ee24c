// The metric instruments every export sink creates, in creation order: the names, kinds,
// units, descriptions and bucket boundaries are a contract with the collector.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dravo::telemetry::otlp {

enum class Kind : uint8_t { CounterU64, CounterF64, HistogramU64, HistogramF64, GaugeU64 };

struct Instrument {
  std::string_view name;
  Kind kind;
  std::string_view unit;
  std::vector<double> bounds;  // histograms only: inclusive upper bounds
  std::string_view description;
};

std::span<const Instrument> catalogue();
// The catalogue index of the instrument of that name, or -1.
int instrument_index(std::string_view name);

// The explicit bucket a value falls in: the first bound it does not exceed, else the
// overflow bucket (index bounds.size()).
size_t bucket_of(std::span<const double> bounds, double value);

}  // namespace dravo::telemetry::otlp
