/*
 * Holds the instrument table, built once on first use, and finds an instrument's position by name
 * and a value's histogram bucket.
 */
#include "core/telemetry/otlp/instruments.h"

#include <string>
#include <unordered_map>

namespace dravo::telemetry::otlp {

std::span<const Instrument> catalogue() {
  static const std::vector<Instrument> all = {
#include "core/telemetry/otlp/instruments_data.inc"
  };
  return all;
}

int instrument_index(std::string_view name) {
  static const std::unordered_map<std::string_view, int> index = [] {
    std::unordered_map<std::string_view, int> m;
    auto all = catalogue();
    // emplace keeps the first entry, so a repeated name would resolve to its lowest index.
    for (size_t i = 0; i < all.size(); ++i) m.emplace(all[i].name, static_cast<int>(i));
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? -1 : it->second;
}

// With ascending bounds {5, 10}, 5 falls in bucket 0, 7 in 1 and 11 in 2.
size_t bucket_of(std::span<const double> bounds, double value) {
  for (size_t i = 0; i < bounds.size(); ++i)
    if (value <= bounds[i]) return i;
  return bounds.size();
}

}  // namespace dravo::telemetry::otlp
