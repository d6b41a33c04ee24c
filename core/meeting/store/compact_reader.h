// A reader of a row exactly as the row writer writes it: compact, every member in the
// writer's order, so each step checks the bytes at its fixed place against what the
// writer puts there, with no search. A step answers false at the first byte that differs
// from that form (white space, escapes, another order, a fault); the caller then reads the
// row with the general decoder, which takes every valid form and names every fault. So a
// step takes only what the general decoder takes, and reads it as that decoder does.
// Internal to core/meeting.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // fails there.
  __attribute__((always_inline)) bool u64(uint64_t& out) {
    if (p_ == end_ || !digit(*p_)) return false;
    uint64_t v = static_cast<uint64_t>(*p_++ - '0');
    if (v == 0) {
      if (p_ != end_ && digit(*p_)) return false;
      out = 0;
      return true;
    }
    const char* const first = p_ - 1;
    while (p_ != end_ && digit(*p_)) {
      if (p_ - first == 19) return false;
      v = v * 10 + static_cast<uint64_t>(*p_++ - '0');
    }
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

  // A word of the list, as a plain string.
  template <typename E, std::size_t N>
  __attribute__((always_inline)) bool word(const json::Word<E> (&words)[N], E& out) {
    std::string_view w;
    if (!text(w)) return false;
    for (const auto& k : words)
      if (k.word.size() == w.size() && json::detail::same_bytes(k.word.data(), w.data(), w.size()))
        return out = k.value, true;
    return false;
  }

  // Every byte read.
  bool at_end() const { return p_ == end_; }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  const char* p_;
  const char* end_;
};

}  // namespace dravo::meeting::codec
