// Shared helpers of the streaming model's tests: fixture paths and the tokens the
// fixture model gives for a window (see tools/asr_fixtures/nemotron_fixture.py).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asr/nemotron.h"

namespace dravo::asr::testing {

inline std::filesystem::path fixture_root() { return std::filesystem::path(DRAVO_ASR_FIXTURES) / "nemotron"; }
inline std::filesystem::path model_dir() { return fixture_root() / "model"; }
// The public export's layout, the registry row's three files (the encoder keeps its
// weights inside the graph).
inline std::filesystem::path export_dir() { return fixture_root() / "inline"; }

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture's batch-2 graph with correctly pinned digests.
struct FixtureGraph {
  std::vector<uint8_t> bytes = read_bytes(fixture_root() / "batch2.onnx");
  Batch2Graph graph() const {
    return Batch2Graph{bytes, sha256_hex(bytes), sha256_hex(read_bytes(model_dir() / "encoder.onnx"))};
  }
};

inline std::vector<float> noise(size_t n, uint32_t seed = 1) {
  std::vector<float> v(n);
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// The fixture encoder and joint as plain code: the tokens of window `w` for a
// stream that has had `grain` grains before it.
inline std::vector<uint64_t> expected_tokens(const FeatureWindow& w, uint64_t grain, uint64_t vocab) {
  std::vector<uint64_t> out;
  int64_t frames = std::clamp<int64_t>((w.valid_frames - 2) / 8, 0, 7);
  for (int64_t t = 0; t < frames; ++t) {
    float peak = -1e30f;
    for (size_t m = 0; m < kMelBands; ++m) {
      for (size_t c = 9 + 8 * t; c < 17 + 8 * static_cast<size_t>(t); ++c) {
        peak = std::max(peak, w.features[m * kWindowFrames + c]);
      }
    }
    if (peak > -12.0f) out.push_back(1 + (7 * grain + static_cast<uint64_t>(t)) % (vocab - 1));
  }
  return out;
}

}  // namespace dravo::asr::testing
