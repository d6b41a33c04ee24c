/*
 * Points the external weights of a serialized ONNX model at another file name by editing the
 * protobuf bytes directly. `relocate_external_data` goes down from model to graph to initializer
 * to external-data entry, with `rebuild` running one rewriter per level. Each rewriter claims a
 * single field number, and the rest is copied byte for byte. Errors at any depth are passed up as
 * text, and no partial output is returned.
 */
#include "asr/onnx_graph.h"

#include <unicode/utf8.h>

namespace dravo::asr::onnx_graph {

namespace {
// Field numbers fixed by the ONNX protobuf schema; they are part of the file format.
constexpr uint64_t kModelGraph = 7;
constexpr uint64_t kGraphInitializer = 5;
constexpr uint64_t kTensorExternalData = 13;
constexpr uint64_t kEntryKey = 1;
constexpr uint64_t kEntryValue = 2;

Bytes text_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void append(std::vector<uint8_t>& out, Bytes b) { out.insert(out.end(), b.begin(), b.end()); }

// The offset of the first invalid UTF-8 sequence, or -1 when the bytes are valid.
int64_t invalid_utf8_at(Bytes b) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(b.size());
  while (i < n) {
    // `U8_NEXT` moves `i` past the sequence it reads, so the start is kept for the report. For the
    // bytes 61 FF the result is 1.
    int32_t start = i;
    UChar32 c;
    U8_NEXT(b.data(), i, n, c);
    if (c < 0) return start;
  }
  return -1;
}

using Rewrite = Result<bool, std::string> (*)(const Field&, std::vector<uint8_t>&, std::string_view);

// Copies a message's fields, letting `rewrite` replace the ones it handles.
Result<std::vector<uint8_t>, std::string> rebuild(Bytes message, Rewrite rewrite, std::string_view name) {
  auto fields = read_field(message);
  if (!fields) return Err(fields.error());
  std::vector<uint8_t> out;
  // Only a hint to save reallocations; a longer name still fits, as the vector grows.
  out.reserve(message.size() + 64);
  for (const Field& f : *fields) {
    // A rewriter either appends its replacement and returns true, or appends nothing and returns
    // false. Mixing the two would duplicate or drop a field.
    auto handled = rewrite(f, out, name);
    if (!handled) return Err(handled.error());
    if (!*handled) append(out, f.raw);
  }
  return out;
}

Result<bool, std::string> rewrite_tensor_field(const Field& f, std::vector<uint8_t>& out, std::string_view name) {
  // The payload is set only for length-delimited fields, so a field with this number but another
  // wire type is copied unchanged.
  if (f.number != kTensorExternalData || !f.payload) return false;
  auto entry = read_field(*f.payload);
  if (!entry) return Err(entry.error());
  for (const Field& e : *entry) {
    if (e.number != kEntryKey || !e.payload) continue;
    if (int64_t at = invalid_utf8_at(*e.payload); at >= 0) {
      return Err("invalid utf-8 sequence of 1 bytes from index " + std::to_string(at));
    }
    std::string_view key(reinterpret_cast<const char*>(e.payload->data()), e.payload->size());
    // The first key decides. Entries with other keys, such as the offset and length, are kept as
    // they are, so the new file must have the same layout as the old one.
    if (key != "location") return false;
    std::vector<uint8_t> replaced;
    write_len_delimited(replaced, kEntryKey, text_bytes("location"));
    write_len_delimited(replaced, kEntryValue, text_bytes(name));
    write_len_delimited(out, kTensorExternalData, replaced);
    return true;
  }
  return false;
}

Result<bool, std::string> rewrite_graph_field(const Field& f, std::vector<uint8_t>& out, std::string_view name) {
  if (f.number != kGraphInitializer || !f.payload) return false;
  auto tensor = rebuild(*f.payload, rewrite_tensor_field, name);
  if (!tensor) return Err(tensor.error());
  // Written anew rather than patched in place: a name of another length changes the tensor's size,
  // and with it the length prefix of each enclosing message.
  write_len_delimited(out, kGraphInitializer, *tensor);
  return true;
}

Result<bool, std::string> rewrite_model_field(const Field& f, std::vector<uint8_t>& out, std::string_view name) {
  if (f.number != kModelGraph || !f.payload) return false;
  auto graph = rebuild(*f.payload, rewrite_graph_field, name);
  if (!graph) return Err(graph.error());
  write_len_delimited(out, kModelGraph, *graph);
  return true;
}
}  // namespace

// Seven bits per byte, lowest group first. AC 02 gives 0x2C + (2 << 7) = 300, with `next` two
// bytes further on.
Result<Varint, std::string> read_varint(Bytes bytes, size_t position) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (position >= bytes.size()) return Err(std::string("truncated varint"));
    uint8_t b = bytes[position++];
    // Nine bytes supply 63 bits, so the tenth has room for just bit 63 and may not announce
    // another byte.
    if (i == 9) {
      if (b & 0x80) return Err(std::string("varint too long"));
      value |= static_cast<uint64_t>(b & 0x01) << 63;
      return Varint{value, position};
    }
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return Varint{value, position};
  }
  return Err(std::string("varint too long"));
}

// Splits one level only; nested messages stay unparsed in `payload`. The fields are views into
// `message`, which must outlive them.
Result<std::vector<Field>, std::string> read_field(Bytes message) {
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < message.size()) {
    size_t start = pos;
    auto key = read_varint(message, pos);
    if (!key) return Err(key.error());
    pos = key->next;
    Field f;
    // The key byte 0x3A is 58: 58 >> 3 is field 7, and 58 & 7 is wire type 2.
    f.number = key->value >> 3;
    uint64_t wire = key->value & 7;
    switch (wire) {
      case 0: {
        auto v = read_varint(message, pos);
        if (!v) return Err(v.error());
        pos = v->next;
        break;
      }
      case 1:
      case 5: {
        size_t width = wire == 1 ? 8 : 4;
        // `pos` never exceeds the size, so the subtraction cannot wrap.
        if (message.size() - pos < width) return Err(std::string("truncated fixed-width field"));
        pos += width;
        break;
      }
      case 2: {
        auto len = read_varint(message, pos);
        if (!len) return Err(len.error());
        pos = len->next;
        // Compared as a 64-bit value before the cast and without adding to `pos`, so a huge length
        // cannot overflow into a small one.
        if (len->value > message.size() - pos) return Err(std::string("truncated field"));
        f.payload = message.subspan(pos, static_cast<size_t>(len->value));
        pos += static_cast<size_t>(len->value);
        break;
      }
      default: return Err("unsupported wire type " + std::to_string(wire));
    }
    f.raw = message.subspan(start, pos - start);
    fields.push_back(f);
  }
  return fields;
}

void write_varint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low seven bits plus the continuation bit: 300 is written as AC 02. Zero
    // skips the loop and still takes one byte.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void write_len_delimited(std::vector<uint8_t>& out, uint64_t number, Bytes payload) {
  // The key is written as a single byte, so `number` must be at most 15. Field 13 gives 106, but
  // 16 would give 130, whose top bit announces a further byte.
  out.push_back(static_cast<uint8_t>(number * 8 + 2));
  write_varint(out, payload.size());
  append(out, payload);
}

Result<std::vector<uint8_t>, std::string> relocate_external_data(Bytes model, std::string_view new_name) {
  return rebuild(model, rewrite_model_field, new_name);
}

}  // namespace dravo::asr::onnx_graph
