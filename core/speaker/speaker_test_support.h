// Test helpers: the generated stand-in models and speech, and rows that carry them.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <cmath>

#include "core/speaker/models.h"
#include "core/speaker/track_book.h"

namespace dravo::speaker::testing {

inline std::string fixture_path(const std::string& name) { return std::string(DRAVO_SPEAKER_FIXTURES) + "/" + name; }

inline std::vector<uint8_t> fixture_bytes(const std::string& name) {
  std::ifstream f(fixture_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::vector<float> read_f32(const std::string& name) {
  auto bytes = fixture_bytes(name);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Speech of two espeak-ng voices, 16 kHz.
inline std::vector<float> speech(bool second_voice) {
  return read_f32(second_voice ? "speech_en-us+f4.f32" : "speech_en-us+m3.f32");
}

// A registry row with the fixture's bytes in place of the shipped file's.
struct FixtureModel {
  SpeakerModel row;
  std::vector<uint8_t> bytes;
  ModelOrigin origin() const { return {&row, bytes}; }
};

inline std::unique_ptr<FixtureModel> fixture_model(const SpeakerModel& base, const std::string& file) {
  auto m = std::make_unique<FixtureModel>();
  m->row = base;
  m->row.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  m->bytes = fixture_bytes(file);
  m->row.bytes = m->bytes;
  return m;
}

// Small embeddings with chosen cosines: c·e_a + sqrt(1 − c²)·e_b has cosine c with e_a.
inline constexpr size_t kSmallWidth = 8;
inline Embedding mix(size_t a, float c, size_t b) {
  Embedding v(kSmallWidth, 0.0f);
  v[a] += c;
  v[b] += std::sqrt(1.0f - c * c);
  return v;
}
inline Embedding axis(size_t a) { return mix(a, 1.0f, a); }

}  // namespace dravo::speaker::testing
