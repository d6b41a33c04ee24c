// A reader of a row exactly as the row writer writes it: compact, every member in the
// writer's order, so each step checks the bytes at its fixed place against what the
// writer puts there, with no search. A step answers false at the first byte that differs
// from that form (white space, escapes, another order, a fault); the caller then reads the
// row with the general decoder, which takes every valid form and names every fault. So a
// step takes only what the general decoder takes, and reads it as that decoder does.
// Internal to core/meeting.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/json_cursor.h"
#include "core/base/unicode.h"

namespace dravo::meeting::codec {

class CompactReader {
 public:
  explicit CompactReader(std::string_view bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // The writer's bytes `lit` (a literal: its size is known here, so the compare is a
  // few loads of eight bytes, the last one overlapping, inlined in place).
  template <std::size_t N>
  __attribute__((always_inline)) bool lit(const char (&lit)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n || !json::detail::same_bytes(p_, lit, n)) return false;
    p_ += n;
    return true;
  }

  // An unsigned integer of up to 19 digits (every one fits 64 bits), without a leading
  // zero; the byte after it is the next step's to check, so a fraction or an exponent
  // fails there. Eight bytes are looked at a time while eight are left.
  __attribute__((always_inline)) bool u64(uint64_t& out) {
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    if (left == 0 || !digit(*p_)) return false;
    if (*p_ == '0') {
      if (left > 1 && digit(p_[1])) return false;
      ++p_;
      out = 0;
      return true;
    }
    uint64_t v = 0;
    std::size_t n = 0;  // digits taken
    while (left - n >= 8) {
      uint64_t x;
      std::memcpy(&x, p_ + n, 8);
      const uint64_t others = non_digits(x);
      // Bytes in text order from the lowest: the digits before the first other byte.
      const std::size_t k = others == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(others)) / 8;
      if (n + k > 19) return false;
      // The k digits' values at the top of the word, below them zeros (leading zeros).
      if (k > 0) v = v * kPowers[k] + eight_digits((x & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - k)));
      n += k;
      if (k < 8) {
        p_ += n;
        out = v;
        return true;
      }
    }
    for (; n < left && digit(p_[n]); ++n) {
      if (n == 19) return false;
      v = v * 10 + static_cast<uint64_t>(p_[n] - '0');
    }
    p_ += n;
    out = v;
    return true;
  }
  __attribute__((always_inline)) bool u32(uint32_t& out) {
    uint64_t v = 0;
    if (!u64(v) || v > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  __attribute__((always_inline)) bool boolean(bool& out) {
    if (lit("true")) return out = true, true;
    if (lit("false")) return out = false, true;
    return false;
  }

  // A string without escapes or control characters; bytes of 0x80 and above must be
  // well-formed UTF-8, as the JSON reader requires.
  __attribute__((always_inline)) bool string(std::string& out) {
    std::string_view view;
    if (!text(view)) return false;
    out.assign(view);
    return true;
  }
  __attribute__((always_inline)) bool text(std::string_view& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    bool high = false;
    const std::size_t close = json::detail::plain_run_end(rest, 1, high);
    if (close == rest.size() || rest[close] != '"') return false;
    out = rest.substr(1, close - 1);
    if (high && !unicode::is_valid_utf8(out)) return false;
    p_ += close + 1;
    return true;
  }

  __attribute__((always_inline)) bool null() { return lit("null"); }

  // A word of the list, as a plain string. The writer puts the word between quotes, so
  // each word is matched in place; a word holds no quote, backslash or control byte, so
  // this takes exactly the strings that are one of the words.
  template <typename E, std::size_t N>
  __attribute__((always_inline)) bool word(const json::Word<E> (&words)[N], E& out) {
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    if (left == 0 || *p_ != '"') return false;
    for (const auto& k : words) {
      const std::size_t n = k.word.size();
      if (left >= n + 2 && p_[n + 1] == '"' && json::detail::same_bytes(p_ + 1, k.word.data(), n)) {
        p_ += n + 2;
        return out = k.value, true;
      }
    }
    return false;
  }

  // Every byte read.
  bool at_end() const { return p_ == end_; }
  // How many bytes are not read yet.
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // The top bit of each byte of `x` that is not an ASCII digit: its high half is not 3,
  // or its low half is above 9 (the sums stay inside each byte).
  __attribute__((always_inline)) static uint64_t non_digits(uint64_t x) {
    constexpr uint64_t kHighs = 0xF0F0F0F0F0F0F0F0ull;
    const uint64_t off = ((x & kHighs) ^ 0x3030303030303030ull) | (((x & ~kHighs) + 0x0606060606060606ull) & kHighs);
    return (off | (off << 1) | (off << 2) | (off << 3)) & 0x8080808080808080ull;
  }
  // The number written by eight digit values, the first in the lowest byte.
  __attribute__((always_inline)) static uint64_t eight_digits(uint64_t d) {
    d = d * 10 + (d >> 8);  // each even byte: two digits
    return (((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
  }
  static constexpr uint64_t kPowers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

  const char* p_;
  const char* end_;
};

}  // namespace dravo::meeting::codec
