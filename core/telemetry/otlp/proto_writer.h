// A protocol-buffers writer for the few messages the OTLP exporter sends: varints,
// fixed 64-bit values, doubles and length-delimited fields, appended in field order.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::telemetry::otlp {

class ProtoWriter {
 public:
  void varint(uint32_t field, uint64_t v) {
    tag(field, 0);
    raw_varint(v);
  }
  void fixed64(uint32_t field, uint64_t v) {
    tag(field, 1);
    raw_fixed64(v);
  }
  void dbl(uint32_t field, double v) { fixed64(field, std::bit_cast<uint64_t>(v)); }
  void bytes(uint32_t field, std::string_view v) {
    tag(field, 2);
    raw_varint(v.size());
    out_.append(v);
  }
  void message(uint32_t field, const ProtoWriter& m) { bytes(field, m.out_); }
  // A packed repeated fixed64 (or double, bit-cast) field.
  template <typename Range, typename F>
  void packed_fixed64(uint32_t field, const Range& values, F to_bits) {
    if (values.empty()) return;
    tag(field, 2);
    raw_varint(values.size() * 8);
    for (const auto& v : values) raw_fixed64(to_bits(v));
  }

  const std::string& data() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void tag(uint32_t field, uint32_t wire) { raw_varint((uint64_t{field} << 3) | wire); }
  void raw_varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  void raw_fixed64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

}  // namespace dravo::telemetry::otlp
