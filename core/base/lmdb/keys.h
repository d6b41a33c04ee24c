// Order-preserving key encodings: LMDB compares keys as bytes, and these encodings
// make that byte order the order of the values.
//
//  - unsigned integers: big-endian, fixed width (2 < 10 < 2^40);
//  - text alone: its bytes;
//  - text inside a tuple: its bytes with every 0x00 written 0x00 0xFF, then the
//    terminator 0x00 0x00, so "A" and everything after it sorts before "AB" and
//    (text, u64) ranges of one text never reach another text.
//
// `KeyWriter` appends parts; `KeyReader` takes them back in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::lmdb {

class KeyWriter {
 public:
  KeyWriter& u64(uint64_t v) { return be(v, 8); }
  KeyWriter& u32(uint32_t v) { return be(v, 4); }
  // Text as the last part of a key: its bytes, unescaped.
  KeyWriter& text_last(std::string_view s) {
    out_.append(s);
    return *this;
  }
  // Text followed by more parts: escaped and terminated.
  KeyWriter& text(std::string_view s);
  const std::string& bytes() const& { return out_; }
  std::string bytes() && { return std::move(out_); }

 private:
  KeyWriter& be(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  std::string out_;
};

class KeyReader {
 public:
  explicit KeyReader(std::string_view key) : rest_(key) {}
  std::optional<uint64_t> u64() { return be(8); }
  std::optional<uint32_t> u32() {
    auto v = be(4);
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
  }
  std::string_view text_last() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }
  std::optional<std::string> text();
  bool done() const { return rest_.empty(); }

 private:
  std::optional<uint64_t> be(int width) {
    if (rest_.size() < static_cast<size_t>(width)) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(rest_[i]);
    rest_.remove_prefix(width);
    return v;
  }
  std::string_view rest_;
};

// The smallest key of every tuple key that starts with `prefix` (a text part), and
// the first key after all of them.
std::string text_prefix_begin(std::string_view text);
std::string text_prefix_end(std::string_view text);

}  // namespace dravo::lmdb
