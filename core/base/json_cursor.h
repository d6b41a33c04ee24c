// A pull reader over one JSON text: the strict reader of parse(), stepped by the caller
// so that a decoder can read a record straight from its bytes, without building the
// tree first.
//
// It refuses exactly what parse() refuses (same grammar, same string and number rules,
// same nesting limit). A step that answers false has met a fault or a form the caller
// does not take; the cursor then says nothing more, and the caller goes back to
// parse() and the tree decoders, which name the fault and its place. The cursor keeps
// no positions (values it builds have none), so it costs no more than the bytes.
//
// Not shared between threads; the text must outlive the cursor.
//
// The steps a record decoder takes per member (peek, keys, plain strings, integers,
// null, booleans, brackets) are inline here with a fast path for the compact form the
// writer gives; anything else goes to the general step from the same place, so both
// answer alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/json.h"

namespace dravo::json {

namespace detail {

__attribute__((always_inline)) inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
__attribute__((always_inline)) inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the plain run of string bytes from j: the first quote, backslash or control
// character, or the end of the text. Sixteen bytes are looked at a time (eight where the
// vector unit is not there, and for the last bytes). `high` turns true when the run holds
// a byte of 0x80 or above.
inline __attribute__((always_inline)) std::size_t plain_run_end(std::string_view s, std::size_t j, bool& high) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  {
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
    for (; n - j >= 16; j += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      // A byte is below 0x20 when the unsigned minimum with 0x1f is itself.
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                                        _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
      const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(x));
      if (stops != 0) {
        const int before = std::countr_zero(stops);
        if ((highs & ((1u << before) - 1)) != 0) high = true;
        return j + static_cast<std::size_t>(before);
      }
      if (highs != 0) high = true;
    }
  }
#endif
  uint64_t seen = 0;
  for (; n - j >= 8; j += 8) {
    uint64_t x;
    std::memcpy(&x, p + j, 8);
    // The top bit of each byte that is a quote, a backslash or below 0x20; exact up to the
    // first such byte (a borrow may mark bytes after it).
    const uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
    const uint64_t stop =
        (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x)) & kHighs;
    if (stop != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        const int before = std::countr_zero(stop) / 8;  // bytes ahead of the first stop
        if (before > 0) seen |= x & (~uint64_t{0} >> (64 - 8 * before));
        if ((seen & kHighs) != 0) high = true;
        return j + static_cast<std::size_t>(before);
      }
      break;
    }
    seen |= x;
  }
  for (; j < n; ++j) {
    const unsigned char c = static_cast<unsigned char>(p[j]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    seen |= c;
  }
  if ((seen & kHighs) != 0) high = true;
  return j;
}

// The first byte from p that is a quote, a backslash, a control character or of 0x80 and
// above; `end` when there is none. Sixteen bytes are looked at a time where the vector
// unit is there (the last two kinds are one signed compare: both are below 0x20 as signed
// bytes).
inline __attribute__((always_inline)) const char* plain_ascii_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)), _mm_cmplt_epi8(x, space));
    if (const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop)); stops != 0)
      return p + std::countr_zero(stops);
  }
#endif
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// Whether the n bytes at a and at b are the same; short runs (keys, the writer's fixed
// bytes) are compared a word at a time, the last word overlapping.
inline __attribute__((always_inline)) bool same_bytes(const char* a, const char* b, std::size_t n) {
  const auto load8 = [](const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  };
  const auto load4 = [](const char* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
  };
  if (n >= 8) {
    uint64_t diff = 0;
    for (std::size_t k = 0; k + 8 <= n; k += 8) diff |= load8(a + k) ^ load8(b + k);
    return (diff | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
  }
  if (n >= 4) return ((load4(a) ^ load4(b)) | (load4(a + n - 4) ^ load4(b + n - 4))) == 0;
  for (std::size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

}  // namespace detail

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // The next byte after white space, '\0' at the end of the text.
  __attribute__((always_inline)) char peek() {
    skip_ws();
    return peek_or_null();
  }

  // '{': the object's members follow. Then next_member() for each: 1 with the member's
  // key in key() (valid until the next key is read) and its value next, 0 after the
  // closing '}', -1 on a fault.
  bool begin_object() { return open('{'); }
  inline __attribute__((always_inline)) int next_member();
  std::string_view key() const { return key_; }
  // Whether the key just read is `name`, compared inline (names are short).
  bool key_is(std::string_view name) const {
    return key_.size() == name.size() && same_bytes(key_.data(), name.data(), name.size());
  }
  // The next member when its key is `name` as the writer writes it (no escapes): read up to
  // its value, as next_member() would (true); else nothing moves (false). `name` holds no
  // quote or backslash.
  inline __attribute__((always_inline)) bool member_named(std::string_view name);

  // '[': the elements follow. Then next_element() for each: 1 with an element next, 0
  // after the closing ']', -1 on a fault.
  bool begin_array() { return open('['); }
  inline __attribute__((always_inline)) int next_element();

  // One value of each kind; false (nothing consumed that matters) when the next value
  // has another kind or a fault.
  inline __attribute__((always_inline)) bool null();
  inline __attribute__((always_inline)) bool boolean(bool& out);
  // A number as parse() keeps it: kind UInt (u), Int (i, negative) or Float (d).
  struct Number {
    Value::Kind kind = Value::Kind::UInt;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
  };
  inline __attribute__((always_inline)) bool number(Number& out);
  inline __attribute__((always_inline)) bool string(std::string& out);
  // A string without copying it: `out` views the text's bytes, or (for a string with
  // escapes) the cursor's own copy, valid until the next call of text().
  inline __attribute__((always_inline)) bool text(std::string_view& out);
  // Any value, as a tree (without positions).
  bool value(Value& out);
  // Passes over the next value whole, refusing what value() refuses, without building it.
  bool skip();
  // Only white space is left.
  bool at_end() {
    skip_ws();
    return eof() && firsts_.empty();
  }

  // The whole text as one value, with positions and the reader's messages (parse()).
  Result<Value> whole();

 private:
  // Where byte j is, from the lines skip_ws() counted (j is past every line feed read);
  // none when the cursor keeps no positions.
  __attribute__((always_inline)) Position pos_at(std::size_t j) const {
    if (!positions_) return {};
    return Position{static_cast<uint32_t>(line_), static_cast<uint32_t>(j - line_start_)};
  }
  // Where byte j is, counted from the start: for a fault, which may lie anywhere.
  Position exact_pos_at(std::size_t j) const;
  bool fail_at(std::size_t j, const char* message);
  bool error(const char* message) { return fail_at(i_, message); }
  bool peek_error(const char* message);
  __attribute__((always_inline)) bool eof() const { return i_ >= s_.size(); }
  __attribute__((always_inline)) char peek_or_null() const { return eof() ? '\0' : s_[i_]; }
  // Also counts the lines passed: a valid text holds line feeds only between tokens, so
  // the line of every value read is known without looking back.
  __attribute__((always_inline)) void skip_ws() {
    while (i_ < s_.size() && detail::is_ws(s_[i_])) {
      if (s_[i_] == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      }
      ++i_;
    }
  }
  // The index of the first byte from j that is not white space.
  __attribute__((always_inline)) std::size_t past_ws(std::size_t j) const {
    while (j < s_.size() && detail::is_ws(s_[j])) ++j;
    return j;
  }
  // The end of the string whose opening quote is before `start`, when it is plain ASCII
  // without escapes up to its closing quote (at the index answered); else npos.
  __attribute__((always_inline)) std::size_t plain_string_end(std::size_t start) const {
    const char* end = s_.data() + s_.size();
    const char* q = detail::plain_ascii_end(s_.data() + start, end);
    return q < end && *q == '"' ? static_cast<std::size_t>(q - s_.data()) : std::string_view::npos;
  }
  // The next value when it is such a string: its bytes, taken.
  inline __attribute__((always_inline)) bool plain_string(std::string_view& out);
  bool parse_value(Value& out);
  bool ident(const char* rest);
  bool word(std::size_t left, std::string_view w);
  inline __attribute__((always_inline)) int next_item(char close, bool first, const char* eof_message,
                                                      const char* comma_message);
  int next_item_spaced(char close, bool first, const char* eof_message, const char* comma_message);
  bool parse_array(Value& out);
  bool parse_object(Value& out);
  bool parse_string(std::string& out);
  bool parse_string_view(std::string_view& view, std::string& scratch);
  bool parse_escape(std::string& out);
  bool hex4(uint32_t& n);
  bool parse_unicode_escape(std::string& out);
  bool parse_number(bool positive, std::size_t start, Number& out);
  __attribute__((always_inline)) bool open(char c) {
    if (peek() != c) return false;
    if (--depth_ == 0) return false;
    ++i_;
    firsts_.push_back(1);
    return true;
  }
  // The closing bracket of the innermost open one has been read.
  int closed() {
    firsts_.pop_back();
    ++depth_;
    return 0;
  }
  int step(char close, bool& first);
  // Where the next item of the innermost open bracket starts, past its comma, without
  // moving: 0 when the bracket closes there (taken), 1 with the item at `j`, -1 for the
  // general step.
  inline __attribute__((always_inline)) int item_at(char close, std::size_t& j);
  // The general steps, from where the fast paths began.
  int next_member_general();
  bool member_named_spaced(std::string_view name);
  int next_element_general();
  bool null_general();
  bool boolean_general(bool& out);
  bool number_general(Number& out);
  bool string_general(std::string& out);
  bool text_general(std::string_view& out);

  __attribute__((always_inline)) static bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
      for (std::size_t k = 0; k + 8 <= n; k += 8)
        if (load8(a + k) != load8(b + k)) return false;
      return load8(a + n - 8) == load8(b + n - 8);
    }
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (std::size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }
  __attribute__((always_inline)) static uint64_t load8(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  }
  __attribute__((always_inline)) static uint32_t load4(const char* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;  // the 128th nested bracket is refused
  bool positions_ = false;
  std::optional<Error> error_;
  // The lines skip_ws() passed: the current line and where it starts.
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  // The open brackets of the stepped form: whether the next item is the first.
  std::string firsts_;
  std::string_view key_;  // the text's bytes, or key_scratch_ for a key with escapes
  std::string key_scratch_;
  std::string text_scratch_;

  // The items of the open arrays and objects of the tree being read, innermost last.
  // Places never move (chunks are only added), so an item is read in place while deeper
  // ones are pushed above it; the places from `top` on are empty.
  template <typename T>
  struct Stack {
    static constexpr std::size_t kChunk = 32;
    std::vector<std::unique_ptr<T[]>> chunks;
    std::size_t top = 0;
    T& at(std::size_t k) { return chunks[k / kChunk][k % kChunk]; }
    T& push() {
      if (top == chunks.size() * kChunk) chunks.push_back(std::make_unique<T[]>(kChunk));
      return at(top++);
    }
  };
  // A member read and not yet in its object: the key is made in the object itself, from
  // the text's bytes or, for a key with escapes, from `escaped`.
  struct Pending {
    std::string_view key;
    Value value;
    Position key_end;
    std::string escaped;
  };
  friend class Parser;
  Stack<Value> values_;
  Stack<Pending> members_;
};

// Each fast path below reads ahead without moving the cursor and commits only a step it
// completes; any other form (escapes, bytes of 0x80 and above, faults, white space
// between tokens is taken too) is left to the general step from the same place.

// Steps to the next element of an array or object: 1 with the element ahead, 0 after
// the closing bracket, -1 on an error. The compact form (no white space, no fault) is
// taken here; anything else by the general step from the same place.
int Cursor::next_item(char close, bool first, const char* eof_message, const char* comma_message) {
  const std::size_t n = s_.size();
  if (i_ < n) {
    const char c = s_[i_];
    if (c == close) {
      ++i_;
      return 0;
    }
    if (first) {
      if (!detail::is_ws(c)) return 1;
    } else if (c == ',' && i_ + 1 < n) {
      const char d = s_[i_ + 1];
      if (!detail::is_ws(d) && d != close) {
        ++i_;
        return 1;
      }
    }
  }
  return next_item_spaced(close, first, eof_message, comma_message);
}

int Cursor::item_at(char close, std::size_t& j) {
  if (firsts_.empty()) return -1;
  j = past_ws(i_);
  if (j >= s_.size()) return -1;
  if (s_[j] == close) {
    i_ = j + 1;
    return closed();
  }
  if (firsts_.back() == 0) {
    if (s_[j] != ',') return -1;
    j = past_ws(j + 1);
    if (j >= s_.size() || s_[j] == close) return -1;
  }
  return 1;
}

int Cursor::next_member() {
  std::size_t j = 0;
  const int r = item_at('}', j);
  if (r == 0) return 0;
  if (r > 0 && s_[j] == '"') {
    const std::size_t end = plain_string_end(j + 1);
    const std::size_t colon = end == std::string_view::npos ? end : past_ws(end + 1);
    if (colon < s_.size() && s_[colon] == ':') {
      firsts_.back() = 0;
      key_ = std::string_view(s_.data() + j + 1, end - j - 1);
      i_ = colon + 1;
      return 1;
    }
  }
  return next_member_general();
}

// The compact form is tried first with fixed offsets (a comma unless first, the quoted
// name, the colon); white space anywhere in it takes the general form.
bool Cursor::member_named(std::string_view name) {
  if (firsts_.empty()) return false;
  const std::size_t lead = firsts_.back() == 0 ? 1 : 0;
  const std::size_t n = name.size();
  const char* p = s_.data() + i_;
  if (s_.size() - i_ >= lead + n + 3 && (lead == 0 || p[0] == ',') && p[lead] == '"' && p[lead + 1 + n] == '"' &&
      p[lead + 2 + n] == ':' && same_bytes(p + lead + 1, name.data(), n)) {
    firsts_.back() = 0;
    key_ = std::string_view(p + lead + 1, n);
    i_ += lead + n + 3;
    return true;
  }
  return member_named_spaced(name);
}

int Cursor::next_element() {
  std::size_t j = 0;
  const int r = item_at(']', j);
  if (r == 0) return 0;
  if (r < 0) return next_element_general();
  firsts_.back() = 0;
  i_ = j;
  return 1;
}

bool Cursor::null() {
  if (peek() == 'n' && s_.size() - i_ >= 4 && std::memcmp(s_.data() + i_, "null", 4) == 0) {
    i_ += 4;
    return true;
  }
  return null_general();
}

bool Cursor::boolean(bool& out) {
  const char c = peek();
  if (c == 't' && s_.size() - i_ >= 4 && std::memcmp(s_.data() + i_, "true", 4) == 0) {
    i_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && s_.size() - i_ >= 5 && std::memcmp(s_.data() + i_, "false", 5) == 0) {
    i_ += 5;
    out = false;
    return true;
  }
  return boolean_general(out);
}

// An integer of up to 18 digits (a negative one other than -0), or a decimal without
// exponent whose digits fit 2^53 with at most 22 after the point: the quotient of two
// exact doubles, so rounded once, exactly as the general step reads it. Each ends at a
// byte that cannot continue a number.
bool Cursor::number(Number& out) {
  const char c = peek();
  const bool negative = c == '-';
  std::size_t j = i_ + (negative ? 1 : 0);
  const std::size_t n = s_.size();
  const char* p = s_.data();
  if (j < n && detail::is_digit(p[j])) {
    const std::size_t first = j;
    uint64_t v = static_cast<uint64_t>(p[j++] - '0');
    if (v != 0)
      for (; j < n && j - first < 18 && detail::is_digit(p[j]); ++j) v = v * 10 + static_cast<uint64_t>(p[j] - '0');
    char next = j < n ? p[j] : '\0';
    if (!detail::is_digit(next) && next != 'e' && next != 'E') {
      if (next != '.') {
        if (!negative) {
          i_ = j;
          out = Number{Value::Kind::UInt, v, 0, 0};
          return true;
        }
        if (v != 0) {
          i_ = j;
          out = Number{Value::Kind::Int, 0, -static_cast<int64_t>(v), 0};
          return true;
        }
      } else {
        std::size_t k = j + 1, digits = j - first;
        for (; k < n && digits < 18 && detail::is_digit(p[k]); ++k, ++digits)
          v = v * 10 + static_cast<uint64_t>(p[k] - '0');
        const std::size_t fraction = k - j - 1;
        next = k < n ? p[k] : '\0';
        if (fraction > 0 && fraction <= 22 && v <= (uint64_t{1} << 53) && !detail::is_digit(next) && next != 'e' &&
            next != 'E') {
          static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
          const double d = static_cast<double>(v) / kTens[fraction];
          i_ = k;
          out = Number{Value::Kind::Float, 0, 0, negative ? -d : d};
          return true;
        }
      }
    }
  }
  return number_general(out);
}

bool Cursor::plain_string(std::string_view& out) {
  if (peek() != '"') return false;
  const std::size_t end = plain_string_end(i_ + 1);
  if (end == std::string_view::npos) return false;
  out = std::string_view(s_.data() + i_ + 1, end - i_ - 1);
  i_ = end + 1;
  return true;
}

bool Cursor::string(std::string& out) {
  std::string_view plain;
  if (!plain_string(plain)) return string_general(out);
  out.assign(plain);
  return true;
}

bool Cursor::text(std::string_view& out) { return plain_string(out) || text_general(out); }

}  // namespace dravo::json
