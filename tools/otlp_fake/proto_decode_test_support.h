// A wire-format reader for tests, written apart from the encoder: it splits a message
// into its fields so a test can walk the decoded tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::telemetry::otlp::testing {

// One field as read off the wire. `wire` tells which value member was filled; the other keeps its
// default.
struct Field {
  uint32_t number = 0;
  uint32_t wire = 0;
  uint64_t number_value = 0;  // varint or fixed64
  std::string bytes;          // length-delimited
  double as_double() const {
    double d;
    // Copies the bit pattern instead of converting the number, which suits a fixed64 field holding
    // a double.
    std::memcpy(&d, &number_value, 8);
    return d;
  }
};

// Splits one level only: a nested message stays raw in `bytes` until the caller decodes it in
// turn. Fields keep their wire order, repeats stay separate, and empty input gives an empty list.
inline std::vector<Field> decode(std::string_view in) {
  std::vector<Field> out;
  size_t i = 0;
  auto varint = [&]() {
    uint64_t v = 0;
    // Seven bits per byte, lowest group first: bytes 0xAC 0x02 give 44 + (2 << 7) = 300. An
    // eleventh byte would need shift 70 and throws.
    for (int shift = 0;; shift += 7) {
      if (i >= in.size() || shift > 63) throw std::runtime_error("truncated varint");
      auto b = static_cast<uint8_t>(in[i++]);
      v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  };
  while (i < in.size()) {
    uint64_t key = varint();
    Field f;
    // A key byte of 0x12 is 18: field number 2, wire type 2.
    f.number = static_cast<uint32_t>(key >> 3);
    f.wire = static_cast<uint32_t>(key & 7);
    if (f.wire == 0) f.number_value = varint();
    else if (f.wire == 1) {
      if (i + 8 > in.size()) throw std::runtime_error("truncated fixed64");
      // Assembled from the lowest byte up, so the host's byte order does not matter.
      for (int k = 0; k < 8; ++k) f.number_value |= uint64_t(static_cast<uint8_t>(in[i + k])) << (8 * k);
      i += 8;
    } else if (f.wire == 2) {
      uint64_t n = varint();
      if (i + n > in.size()) throw std::runtime_error("truncated bytes");
      f.bytes = std::string(in.substr(i, n));
      i += n;
    } else throw std::runtime_error("unexpected wire type");
    out.push_back(std::move(f));
  }
  return out;
}

inline std::vector<Field> all(const std::vector<Field>& fs, uint32_t n) {
  std::vector<Field> out;
  for (const auto& f : fs)
    if (f.number == n) out.push_back(f);
  return out;
}
// Takes the first match when the field repeats, and throws when there is none.
inline Field one(const std::vector<Field>& fs, uint32_t n) {
  for (const auto& f : fs)
    if (f.number == n) return f;
  throw std::runtime_error("missing field " + std::to_string(n));
}
inline bool has(const std::vector<Field>& fs, uint32_t n) {
  for (const auto& f : fs)
    if (f.number == n) return true;
  return false;
}

// A KeyValue list as (key, text rendering) pairs: strings as is, bools "true"/"false",
// ints in decimal, doubles as "d:<value>".
inline std::vector<std::pair<std::string, std::string>> key_values(const std::vector<Field>& kvs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& kv : kvs) {
    auto f = decode(kv.bytes);
    auto v = decode(one(f, 2).bytes);
    // The number of the value's first field picks the rendering; an empty value makes `at` throw.
    const Field& x = v.at(0);
    std::string text;
    switch (x.number) {
      case 1: text = x.bytes; break;
      case 2: text = x.number_value ? "true" : "false"; break;
      // Negative ints travel as 64-bit two's complement, so the cast brings the sign back.
      case 3: text = std::to_string(static_cast<int64_t>(x.number_value)); break;
      case 4: text = "d:" + std::to_string(x.as_double()); break;
      default: text = "?";
    }
    out.emplace_back(one(f, 1).bytes, text);
  }
  return out;
}

}  // namespace dravo::telemetry::otlp::testing
