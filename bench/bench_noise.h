// Deterministic white noise in [-0.5, 0.5) for benchmarks that feed audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo::bench {

inline std::vector<float> noise(size_t n) {
  std::vector<float> v(n);
  uint32_t seed = 1;
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

}  // namespace dravo::bench
