/*
 * Checks the wire reader, the writer and the location rewrite on small messages built in memory.
 * Reader cases use hand-written bytes. The rewrite cases nest the helpers below to form a graph,
 * its tensors and their key/value entries, then compare whole outputs byte for byte.
 */
#include "asr/onnx_graph.h"

#include <gtest/gtest.h>

namespace dravo::asr::onnx_graph {
namespace {

using Buf = std::vector<uint8_t>;

Buf str(std::string_view s) { return Buf(s.begin(), s.end()); }
Buf field(uint64_t number, const Buf& payload) {
  Buf out;
  write_len_delimited(out, number, payload);
  return out;
}
Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Key in field 1, value in field 2, both wrapped in field 13: ("offset", "0") gives 0x6a, length
// 11, then the 8-byte key field and the 3-byte value field.
Buf entry(std::string_view key, std::string_view value) {
  return field(13, cat({field(1, str(key)), field(2, str(value))}));
}

TEST(OnnxGraph, Varints) {
  Buf max{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
  auto v = read_varint(max, 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->value, ~uint64_t{0});
  EXPECT_EQ(v->next, 10u);
  Buf too_long(max);
  // 0x81 sets the continuation bit on the tenth byte. The buffer ends there too, so this also
  // fixes which of the two errors wins.
  too_long[9] = 0x81;
  EXPECT_EQ(read_varint(too_long, 0).error(), "varint too long");
  EXPECT_EQ(read_varint(Buf{}, 0).error(), "truncated varint");
  Buf roundtrip;
  write_varint(roundtrip, 300);
  EXPECT_EQ(roundtrip, (Buf{0xac, 0x02}));
  EXPECT_EQ(read_varint(roundtrip, 0)->value, 300u);
}

TEST(OnnxGraph, ReaderErrors) {
  // The low three bits of a key are its wire type: 0x0d is field 1 with type 5 (four bytes, three
  // given), 0x09 has type 1 (eight bytes, seven given).
  struct Case {
    Buf bytes;
    std::string error;
  } cases[] = {
      {{0x08}, "truncated varint"},        // varint field without a value
      {{0x80}, "truncated varint"},        // key cut in the middle
      {{0x0a, 0x85}, "truncated varint"},  // length cut in the middle
      {{0x0d, 1, 2, 3}, "truncated fixed-width field"},
      {{0x09, 1, 2, 3, 4, 5, 6, 7}, "truncated fixed-width field"},
      {{0x0a, 0x05, 1, 2}, "truncated field"},
      {{0x0b}, "unsupported wire type 3"},
      {{0x0e}, "unsupported wire type 6"},
  };
  for (const auto& c : cases) {
    auto r = read_field(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // Field 1 is the varint 150, field 2 a one-byte payload, field 3 a fixed 32-bit value whose raw
  // size of 5 includes its key.
  auto ok = read_field(Buf{0x08, 0x96, 0x01, 0x12, 0x01, 'x', 0x1d, 1, 2, 3, 4});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].number, 1u);
  EXPECT_FALSE((*ok)[0].payload);
  EXPECT_EQ((*ok)[1].payload->size(), 1u);
  EXPECT_EQ((*ok)[2].raw.size(), 5u);
  EXPECT_TRUE(read_field(Buf{})->empty());
}

TEST(OnnxGraph, RelocatesOnlyLocations) {
  Buf ir = {0x08, 0x08};  // ir_version 8
  Buf inline_tensor = field(5, cat({field(8, str("w")), field(9, Buf{1, 2, 3, 4})}));
  Buf offset = entry("offset", "0");
  Buf ext_tensor = field(5, cat({field(8, str("v")), entry("location", "encoder.onnx.data"), offset,
                                 Buf{0x70, 0x01}}));  // data_location = external
  Buf node = field(1, str("node bytes"));
  Buf model = cat({ir, field(7, cat({node, inline_tensor, ext_tensor}))});

  auto out = relocate_external_data(model, "blob-1234");
  ASSERT_TRUE(out) << out.error();
  Buf expected_ext = field(5, cat({field(8, str("v")), entry("location", "blob-1234"), offset, Buf{0x70, 0x01}}));
  // The new name is 8 bytes shorter, so the lengths of the value, entry, tensor and graph around
  // it must shrink as well.
  EXPECT_EQ(*out, cat({ir, field(7, cat({node, inline_tensor, expected_ext}))}));

  // The same name gives the same bytes (our containers use minimal encodings too).
  EXPECT_EQ(*relocate_external_data(model, "encoder.onnx.data"), model);
  // No graph: unchanged byte for byte.
  EXPECT_EQ(*relocate_external_data(ir, "x"), ir);
  // Errors at any depth fail the rewrite.
  Buf broken = cat({ir, field(7, field(5, Buf{0x0a, 0x09}))});
  // The tensor holds a field that claims nine bytes and has none.
  EXPECT_EQ(relocate_external_data(broken, "x").error(), "truncated field");
  Buf bad_key = cat({field(7, field(5, field(13, field(1, Buf{0xff}))))});
  EXPECT_NE(relocate_external_data(bad_key, "x").error().find("utf-8"), std::string::npos);
}

}  // namespace
}  // namespace dravo::asr::onnx_graph
