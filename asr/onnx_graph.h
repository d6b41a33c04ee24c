// A minimal protobuf wire reader and writer, and the rewrite that re-points every
// external-data "location" of an ONNX model to another file name. Nothing is
// interpreted beyond the few fields the rewrite descends into; every other field
// is copied byte for byte. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace dravo::asr::onnx_graph {

using Bytes = std::span<const uint8_t>;

// One field of a message: its whole encoding, its number, and for a
// length-delimited field the bytes of its payload.
struct Field {
  Bytes raw;
  uint64_t number = 0;
  std::optional<Bytes> payload;
};

struct Varint {
  uint64_t value;
  size_t next;
};

Result<Varint, std::string> read_varint(Bytes bytes, size_t position);
Result<std::vector<Field>, std::string> read_field(Bytes message);
void write_varint(std::vector<uint8_t>& out, uint64_t value);
// A one-byte key (number * 8 + 2), the payload's length, the payload.
void write_len_delimited(std::vector<uint8_t>& out, uint64_t number, Bytes payload);

Result<std::vector<uint8_t>, std::string> relocate_external_data(Bytes model, std::string_view new_name);

}  // namespace dravo::asr::onnx_graph
