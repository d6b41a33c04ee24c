// A reader of records in exactly the form the compact writer gives them (members in
// their table's order, no white space, strings without escapes), straight from the bytes
// into the record: a pointer walks the text and each member is matched at a fixed place.
// The history reads whole traces through it, many at a time.
//
// It answers false at the first byte it does not expect; the caller then reads the text
// again through the general reader (json::Cursor, then the tree), which takes every
// other form and names every fault. So what this reader accepts reads the same through
// both. Values it has no form of its own for (strings with escapes or bytes of 0x80 and
// above, numbers outside the plain forms, other types) are delimited here and read by a
// json::Cursor over their bytes alone.
//
// A record type takes part through a hook found by argument-dependent lookup:
//   bool read_compact(compact::Reader& r, T& out)   // usually compact::read_fields(r, out, kFields)
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/json_record.h"
#include "core/pipeline_runner/reports/enum_spellings.h"

namespace dravo::pipeline_runner::compact {

#define DRAVO_COMPACT_INLINE inline __attribute__((always_inline))

class Reader;

template <typename T>
concept HasCompactHook = requires(Reader& r, T& t) {
  { read_compact(r, t) } -> std::same_as<bool>;
};

class Reader : public json::InOrderFields<Reader> {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }

  // One record's members, then its closing brace (the opening one is read by the caller).
  template <typename T, typename Fields>
  DRAVO_COMPACT_INLINE bool record(T& out, Fields fields) {
    if (!take_byte('{')) return false;
    const bool outer_first = first_;
    first_ = true;
    fields(out, *this);
    first_ = outer_first;
    return ok_ && take_byte('}');
  }

  // The member calls of a field table (json::InOrderFields). After a fault the members
  // that follow are still tried, to no effect (ok_ stays false and the caller reads the
  // text again): the writer's form then pays no test of ok_ per member.
  template <typename T>
  DRAVO_COMPACT_INLINE void take(std::string_view key, T& v, bool needed) {
    if (!member(key)) {
      if (needed) ok_ = false;
      return;
    }
    if (!value(v)) ok_ = false;
  }
  template <typename T, typename Coded>
  DRAVO_COMPACT_INLINE void take_coded(std::string_view key, T& v, bool needed, const Coded& coded) {
    if (!member(key)) {
      if (needed) ok_ = false;
      return;
    }
    if (!coded_value(v, coded)) ok_ = false;
  }

  // A string with no escapes and only ASCII, as a view of the text's bytes; false for any
  // other value.
  DRAVO_COMPACT_INLINE bool text(std::string_view& out) {
    const char* q = plain_string_end();
    if (!q) return false;
    out = std::string_view(p_ + 1, static_cast<size_t>(q - p_ - 1));
    p_ = q + 1;
    return true;
  }

  // One value of type T.
  template <typename T>
  DRAVO_COMPACT_INLINE bool value(T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      const char* q = plain_string_end();
      if (!q) return through_cursor(string_extent(), out);
      // clear() and append() copy without assign()'s general replace (overlap checks).
      out.clear();
      out.append(p_ + 1, static_cast<size_t>(q - p_ - 1));
      p_ = q + 1;
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
        p_ += 4;
        out = true;
        return true;
      }
      if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
        p_ += 5;
        out = false;
        return true;
      }
      return false;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
      return integer(out);
    } else if constexpr (std::is_floating_point_v<T>) {
      return decimal(out);
    } else if constexpr (TraceEnum<T>) {
      const char* q = plain_string_end();
      if (!q) return false;
      // As enum_from_spelling, with the spellings compared inline (they are short).
      const size_t n = static_cast<size_t>(q - p_ - 1);
      const auto all = spellings_of<T>();
      for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].size() == n && json::detail::same_bytes(all[i].data(), p_ + 1, n)) {
          out = static_cast<T>(i);
          p_ = q + 1;
          return true;
        }
      }
      return false;
    } else if constexpr (json::detail::IsOptional<T>::value) {
      if (is_null()) {
        out.reset();
        return true;
      }
      if constexpr (std::is_default_constructible_v<typename T::value_type>) return value(out.emplace());
      else return through_cursor(value_extent(), out);
    } else if constexpr (json::detail::IsVector<T>::value) {
      if (!take_byte('[')) return false;
      out.clear();
      if (take_byte(']')) return true;
      // Lists in these records are short: room for a few at once instead of 1, 2, 4.
      out.reserve(4);
      do {
        if (!value(out.emplace_back())) return false;
      } while (take_byte(','));
      return take_byte(']');
    } else if constexpr (json::detail::IsPair<T>::value) {
      return take_byte('[') && value(out.first) && take_byte(',') && value(out.second) && take_byte(']');
    } else if constexpr (HasCompactHook<T>) {
      return read_compact(*this, out);
    } else {
      return through_cursor(value_extent(), out);
    }
  }

 private:
  DRAVO_COMPACT_INLINE bool take_byte(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  DRAVO_COMPACT_INLINE bool is_null() {
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  // The next member when its key is `key`: read up to its value (true); else nothing moves.
  DRAVO_COMPACT_INLINE bool member(std::string_view key) {
    const size_t lead = first_ ? 0 : 1, n = key.size();
    if (static_cast<size_t>(end_ - p_) < lead + n + 3) return false;
    const char* q = p_ + lead;
    if (lead && p_[0] != ',') return false;
    if (n >= 8 && std::endian::native == std::endian::little) {
      // The quoted key and its colon as words: the quote and the first seven bytes, the
      // last six bytes, the quote and the colon, and what lies between.
      const char* k = key.data();
      if (load8(q) != (uint64_t{'"'} | load8(k) << 8) ||
          load8(q + n - 5) != (load8(k + n - 8) >> 16 | uint64_t{'"'} << 48 | uint64_t{':'} << 56) ||
          (n > 13 && !json::detail::same_bytes(q + 8, k + 7, n - 13)))
        return false;
    } else if (q[0] != '"' || !json::detail::same_bytes(q + 1, key.data(), n) || q[n + 1] != '"' || q[n + 2] != ':') {
      return false;
    }
    p_ = q + n + 3;
    first_ = false;
    return true;
  }

  DRAVO_COMPACT_INLINE static uint64_t load8(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
  }

  // The closing quote of the string at p_ when it holds only printable ASCII without
  // escapes; else null (and for any other value).
  DRAVO_COMPACT_INLINE const char* plain_string_end() const {
    if (p_ == end_ || *p_ != '"') return nullptr;
    const char* q = json::detail::plain_ascii_end(p_ + 1, end_);
    return q < end_ && *q == '"' ? q : nullptr;
  }

  template <typename M, typename Coded>
  DRAVO_COMPACT_INLINE bool coded_value(M& out, const Coded& coded) {
    if constexpr (requires { coded.codec.read_compact(*this, out); }) {
      return coded.codec.read_compact(*this, out);
    } else if constexpr (json::detail::IsOptional<M>::value) {
      if (is_null()) {
        out.reset();
        return true;
      }
      if constexpr (requires { coded.codec.read_compact(*this, out.emplace()); })
        return coded.codec.read_compact(*this, out.emplace());
      else return coded_through_cursor(value_extent(), out, coded);
    } else {
      return coded_through_cursor(value_extent(), out, coded);
    }
  }

  // Whether the byte can continue a number: a digit, a point or an exponent's letter.
  DRAVO_COMPACT_INLINE static bool continues_number(char c) {
    static constexpr auto kContinues = [] {
      std::array<bool, 256> t{};
      for (char d = '0'; d <= '9'; ++d) t[static_cast<unsigned char>(d)] = true;
      t['.'] = t['e'] = t['E'] = true;
      return t;
    }();
    return kContinues[static_cast<unsigned char>(c)];
  }

  // An integer: digits without a leading zero, up to 18 of them, with a sign only for a
  // signed type; anything else goes to the cursor.
  template <typename T>
  DRAVO_COMPACT_INLINE bool integer(T& out) {
    const char* q = p_;
    bool negative = false;
    if constexpr (std::is_signed_v<T>) {
      negative = q < end_ && *q == '-';
      if (negative) ++q;
    }
    const char* first = q;
    uint64_t v = 0;
    const char* stop = end_ - q > 18 ? q + 18 : end_;
    for (; q < stop; ++q) {
      const unsigned digit = static_cast<unsigned char>(*q) - unsigned{'0'};
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    const size_t digits = static_cast<size_t>(q - first);
    // "-0" is left to the cursor, which gives it its own kind; so is a sign on an unsigned
    // type, anything that is not digits, and digits a byte that can continue a number
    // follows (a digit here: more than 18 of them).
    if (digits == 0 || (q != end_ && continues_number(*q)) || (*first == '0' && digits > 1) || (negative && v == 0))
      return through_cursor(number_extent(), out);
    if constexpr (std::is_unsigned_v<T>) {
      if (negative || v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(v);
    } else {
      if (!negative && v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      if (negative && v > static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1) return false;
      out = negative ? static_cast<T>(-static_cast<int64_t>(v)) : static_cast<T>(v);
    }
    p_ = q;
    return true;
  }

  // A number into a float or double: an integer, or a decimal without exponent whose
  // digits fit 2^53 with at most 22 after the point (one exact division, so rounded
  // once, as every exact reader rounds it); anything else goes to the cursor.
  template <typename T>
  DRAVO_COMPACT_INLINE bool decimal(T& out) {
    const char* q = p_;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    const char* first = q;
    uint64_t v = 0;
    for (; q < end_ && *q >= '0' && *q <= '9' && q - first < 18; ++q) v = v * 10 + static_cast<uint64_t>(*q - '0');
    const size_t whole = static_cast<size_t>(q - first);
    size_t fraction = 0;
    if (whole > 0 && q < end_ && *q == '.') {
      const char* f = ++q;
      for (; q < end_ && *q >= '0' && *q <= '9' && whole + static_cast<size_t>(q - f) < 18; ++q)
        v = v * 10 + static_cast<uint64_t>(*q - '0');
      fraction = static_cast<size_t>(q - f);
      if (fraction == 0) return through_cursor(number_extent(), out);
    }
    const bool ends = q == end_ || !continues_number(*q);
    if (whole == 0 || !ends || (*first == '0' && whole > 1) || fraction > 22 || v > (uint64_t{1} << 53) ||
        (negative && v == 0 && fraction == 0))
      return through_cursor(number_extent(), out);
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double d = static_cast<double>(v) / kTens[fraction];
    out = static_cast<T>(negative ? -d : d);
    p_ = q;
    return true;
  }

  // The extents of the value at p_ (0 when it is cut short), for the cursor.
  size_t string_extent() const {
    const char* q = p_ + 1;
    for (; q < end_; ++q) {
      if (*q == '\\') ++q;
      else if (*q == '"') return static_cast<size_t>(q + 1 - p_);
    }
    return 0;
  }
  size_t number_extent() const {
    const char* q = p_;
    while (q < end_ && ((*q >= '0' && *q <= '9') || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E')) ++q;
    return static_cast<size_t>(q - p_);
  }
  size_t value_extent() const {
    if (p_ == end_) return 0;
    if (*p_ == '"') return string_extent();
    if (*p_ != '{' && *p_ != '[') {
      const char* q = p_;
      while (q < end_ && *q != ',' && *q != '}' && *q != ']') ++q;
      return static_cast<size_t>(q - p_);
    }
    int depth = 0;
    for (const char* q = p_; q < end_; ++q) {
      if (*q == '"') {
        for (++q; q < end_ && *q != '"'; ++q)
          if (*q == '\\') ++q;
      } else if (*q == '{' || *q == '[') {
        ++depth;
      } else if ((*q == '}' || *q == ']') && --depth == 0) {
        return static_cast<size_t>(q + 1 - p_);
      }
    }
    return 0;
  }

  // The next `n` bytes as one value read by a cursor, with json::read_from's rules.
  template <typename T>
  bool through_cursor(size_t n, T& out) {
    if (n == 0 || n > static_cast<size_t>(end_ - p_)) return false;
    json::Cursor c(std::string_view(p_, n));
    if (!json::read_from(c, out) || !c.at_end()) return false;
    p_ += n;
    return true;
  }
  template <typename M, typename Coded>
  bool coded_through_cursor(size_t n, M& out, const Coded& coded) {
    if (n == 0 || n > static_cast<size_t>(end_ - p_)) return false;
    json::Cursor c(std::string_view(p_, n));
    if (!json::detail::read_coded(c, out, coded) || !c.at_end()) return false;
    p_ += n;
    return true;
  }

  const char* p_;
  const char* end_;
  bool ok_ = true;
  bool first_ = true;  // the next member is its object's first
};

// The hook body for a record with a field table.
template <typename T, typename Fields>
DRAVO_COMPACT_INLINE bool read_fields(Reader& r, T& out, Fields fields) {
  return r.record(out, fields);
}

// Reads a whole text holding one T in the compact form; false for anything else (the
// caller reads it again through the general reader, from a fresh T).
template <typename T>
bool read_text(std::string_view text, T& out) {
  Reader r(text);
  return r.value(out) && r.at_end();
}

// The same for a record given its table.
template <typename T, typename Fields>
bool read_text(std::string_view text, T& out, Fields fields) {
  Reader r(text);
  return r.record(out, fields) && r.at_end();
}

#undef DRAVO_COMPACT_INLINE

}  // namespace dravo::pipeline_runner::compact
