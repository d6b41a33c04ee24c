// The strict reader. Its messages and the place it reports follow the common
// convention of streaming JSON readers: the position is the line (from 1) and the
// byte column where the reader stopped; errors met on looking at the next byte name
// that byte's column, errors met after consuming bytes name the last consumed one.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>

#include "core/base/hex.h"
#include "core/base/json.h"
#include "core/base/json_cursor.h"

namespace dravo::json {

namespace {

// The tests compare these texts whole, together with line and column, so changing a word here
// changes what a caller of parse() sees.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

using detail::is_digit;
using detail::plain_run_end;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start an overlong form of a byte below
    // 0x80; C0 AF, for one, would be a second spelling of "/".
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // `lo` and `hi` narrow the first continuation byte only, which is enough to settle every
      // special range. ED A0 80 would decode to U+D800, a surrogate, and is refused because A0 is
      // above 0x9F. E0 and F0 raise the lower bound against overlong forms, and F4 lowers the
      // upper one to stay within U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence takes n + 1 bytes. This must come before p[1] and p[k] are read: a lone C3 at the
    // end has e - p == 1 and n == 1, and is refused here.
    if (e - p <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= n; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, which parse_unicode_escape()
// makes sure of. U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, giving C3, and the low six bits
// 0x29 give A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// For a number text that does not fit a double: whether it is too large (rather than
// too small). Decimal exponent of the first significant digit, sign ignored.
bool magnitude_above_one(std::string_view num) {
  std::size_t k = 0;
  if (k < num.size() && num[k] == '-') ++k;
  long long point = 0;  // digits before the decimal point
  long long first_sig = -1;
  long long pos = 0;
  bool in_fraction = false;
  for (; k < num.size() && num[k] != 'e' && num[k] != 'E'; ++k) {
    if (num[k] == '.') {
      in_fraction = true;
      continue;
    }
    if (num[k] != '0' && first_sig < 0) first_sig = pos;
    ++pos;
    if (!in_fraction) ++point;
  }
  // With no digit but zeros the value is zero, whatever the exponent, and so never too large.
  if (first_sig < 0) return false;
  long long exp = 0;
  if (k < num.size()) {
    ++k;
    bool neg = false;
    if (k < num.size() && (num[k] == '+' || num[k] == '-')) neg = num[k++] == '-';
    // The text has already passed parse_number(), so only digits are left here. Stopping once
    // `exp` reaches 10^9 keeps it below 10^10, far from overflow, and the sign of the result is
    // settled by then for a text of any ordinary length.
    for (; k < num.size() && exp < 1000000000LL; ++k) exp = exp * 10 + (num[k] - '0');
    if (neg) exp = -exp;
  }
  // The value is 0.d1d2... times ten to this sum, where d1 is the first significant digit. "1e400"
  // gives 1 - 0 + 400 = 401, too large; "1e-400" gives 1 - 0 - 400 = -399, too small; "0.001" has
  // point 1 and first_sig 3, so -2.
  return point - first_sig + exp > 0;
}

}  // namespace

// The tree's builder: the one place that fills a Value's content (a friend of Value).
// Each fills a null value in place.
class Parser {
 public:
  static void boolean(Value& v, bool b) {
    v.kind_ = Value::Kind::Bool;
    v.data_.b = b;
  }
  static void number(Value& v, const Cursor::Number& n) {
    v.kind_ = n.kind;
    if (n.kind == Value::Kind::UInt) v.data_.u = n.u;
    else if (n.kind == Value::Kind::Int) v.data_.i = n.i;
    else v.data_.d = n.d;
  }
  static void string(Value& v, std::string_view s) {
    // The string is built before the kind is set: if the allocation throws, the value still
    // carries its former kind and not that of a string that was never made.
    new (&v.data_.s) std::string(s);
    v.kind_ = Value::Kind::String;
  }
  static void string(Value& v, std::string&& s) {
    new (&v.data_.s) std::string(std::move(s));
    v.kind_ = Value::Kind::String;
  }
  static void array(Value& v, Cursor::Stack<Value>& stack, std::size_t begin) {
    using S = Cursor::Stack<Value>;
    Array* a = new (&v.data_.a) Array();
    // The kind is set as soon as the empty array exists, so that a throw from reserve() or
    // insert() leaves a value whose kind matches its content.
    v.kind_ = Value::Kind::Array;
    const std::size_t n = stack.top - begin;
    if (n == 0) return;
    a->reserve(n);
    // Slot k lies in chunk k / kChunk at place k % kChunk, and each turn moves the longest run
    // within one chunk. With chunks of 32, begin 30 and top 70, the runs are 30-31, 32-63 and
    // 64-69.
    for (std::size_t k = begin; k < stack.top;) {
      Value* chunk = stack.chunks[k / S::kChunk].get();
      const std::size_t from = k % S::kChunk, to = std::min(S::kChunk, from + (stack.top - k));
      a->insert(a->end(), std::make_move_iterator(chunk + from), std::make_move_iterator(chunk + to));
      k += to - from;
    }
    // The slots are released only after their items have been moved out. A moved-from value is
    // null, which is the state parse_value() needs when the slot is filled again.
    stack.top = begin;
  }
  // Made in place by the object's storage, from the pending member's parts.
  struct Key {
    std::string_view text;
    // A string_view does not turn into a std::string implicitly; this operator supplies the
    // conversion at the point where emplace_back() builds the member.
    operator std::string() const { return std::string(text); }
  };
  static void object(Value& v, Cursor::Stack<Cursor::Pending>& stack, std::size_t begin) {
    using S = Cursor::Stack<Cursor::Pending>;
    Object* o = new (&v.data_.o) Object();
    v.kind_ = Value::Kind::Object;
    const std::size_t n = stack.top - begin;
    if (n == 0) return;
    o->reserve(n);
    for (std::size_t k = begin; k < stack.top; ++k) {
      Cursor::Pending& p = stack.chunks[k / S::kChunk][k % S::kChunk];
      // The key is copied here, before the slot is released, because p.key may view p.escaped
      // inside that same slot.
      o->emplace_back(Key{p.key}, std::move(p.value), p.key_end);
    }
    stack.top = begin;
  }
};

Result<Value> Cursor::whole() {
  // This must come before any reading: fail_at() stores an error only while positions_ is set, and
  // the failure returns below dereference error_.
  positions_ = true;
  const Position here = exact_pos_at(i_);
  line_ = here.line;
  // The offset of the current line's first byte. With i_ at 7 and a column of 3 it is 4.
  line_start_ = i_ - here.column;
  Value v;
  if (!parse_value(v)) return Err(std::move(*error_));
  skip_ws();
  if (i_ < s_.size()) {
    peek_error(kTrailingCharacters);
    return Err(std::move(*error_));
  }
  return v;
}

Position Cursor::exact_pos_at(std::size_t j) const {
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < j;) {
    const char* p = static_cast<const char*>(std::memchr(s_.data() + k, '\n', j - k));
    if (p == nullptr) break;
    ++line;
    k = line_start = static_cast<std::size_t>(p - s_.data()) + 1;
  }
  return Position{static_cast<uint32_t>(line), static_cast<uint32_t>(j - line_start)};
}

bool Cursor::fail_at(std::size_t j, const char* message) {
  // While positions_ is off no error is stored and the caller learns only that the read failed.
  // The result is false in both cases, so callers can return it directly.
  if (positions_) error_ = Error{message, exact_pos_at(j)};
  return false;
}
// At the end of the text there is no next byte to name, so the position is held at the last one:
// "[1,2" is reported at column 4, not 5.
bool Cursor::peek_error(const char* message) { return fail_at(std::min(s_.size(), i_ + 1), message); }

// `out` is null; it is filled when the value reads.
bool Cursor::parse_value(Value& out) {
  skip_ws();
  if (eof()) return peek_error(kEofValue);
  const std::size_t start = i_;
  const Position begin = pos_at(start);
  const char* p = s_.data() + i_;
  const std::size_t left = s_.size() - i_;
  switch (*p) {
    case 'n':
      if (!word(left, "null")) return false;
      break;
    case 't':
      if (!word(left, "true")) return false;
      Parser::boolean(out, true);
      break;
    case 'f':
      if (!word(left, "false")) return false;
      Parser::boolean(out, false);
      break;
    case '"': {
      const std::size_t end = plain_string_end(i_ + 1);
      if (end != std::string_view::npos) {
        // `end` is the offset of the closing quote. For "abc" with the opening quote at 0 it is 4,
        // so the text has 4 - 0 - 1 = 3 bytes and reading goes on at 5.
        Parser::string(out, std::string_view(p + 1, end - i_ - 1));
        i_ = end + 1;
        break;
      }
      ++i_;
      std::string str;
      if (!parse_string(str)) return false;
      Parser::string(out, std::move(str));
      break;
    }
    case '[':
      // The level is taken before the bracket is consumed, so the error names the bracket that
      // goes too deep. It is given back once the container has read whole, which makes the limit
      // count nesting and not the number of containers.
      if (--depth_ == 0) return peek_error(kRecursionLimit);
      ++i_;
      if (!parse_array(out)) return false;
      ++depth_;
      break;
    case '{':
      if (--depth_ == 0) return peek_error(kRecursionLimit);
      ++i_;
      if (!parse_object(out)) return false;
      ++depth_;
      break;
    default: {
      if (*p != '-' && !is_digit(*p)) return peek_error(kExpectedValue);
      Number n;
      if (!number(n)) return false;
      Parser::number(out, n);
    }
  }
  // The span is set here for all kinds alike, after i_ has passed the value. A null needs nothing
  // else, since `out` is null already.
  out.set_span(begin, pos_at(i_));
  return true;
}

// null, true or false at the cursor, whose first letter is read: whole in one compare,
// else letter by letter for the fault's place.
bool Cursor::word(std::size_t left, std::string_view w) {
  // The length is checked first, so the compare stays within the text.
  if (left >= w.size() && std::memcmp(s_.data() + i_, w.data(), w.size()) == 0) {
    i_ += w.size();
    return true;
  }
  ++i_;
  // ident() stops at a zero byte, so `w` must be a string literal or otherwise end in one.
  return ident(w.data() + 1);
}

bool Cursor::ident(const char* rest) {
  for (const char* c = rest; *c; ++c) {
    if (eof()) return error(kEofValue);
    // The byte is consumed before it is compared, so that the error names it: "nulx" fails at
    // column 4, the x.
    if (s_[i_++] != *c) return error(kExpectedIdent);
  }
  return true;
}

// Gives 1 when an item follows, 0 when the closing bracket was consumed, and -1 on an error. After
// 1 the cursor is on a byte that exists and is not a space, so callers may read s_[i_] without a
// check.
int Cursor::next_item_spaced(char close, bool first, const char* eof_message, const char* comma_message) {
  skip_ws();
  if (eof()) return (void)peek_error(eof_message), -1;
  if (s_[i_] == close) {
    ++i_;
    return 0;
  }
  if (!first) {
    if (s_[i_] != ',') return (void)peek_error(comma_message), -1;
    ++i_;
    skip_ws();
    // After a comma an item has to follow, so the end of the text here is a missing value, not an
    // unfinished container: "[1," and "[1,2" get different messages.
    if (eof()) return (void)peek_error(kEofValue), -1;
    if (s_[i_] == close) return (void)peek_error(kTrailingComma), -1;
  }
  return 1;
}

// The items are read into the stack, whose places do not move while deeper items are
// read above them, and taken from it into a container of the exact size.
bool Cursor::parse_array(Value& out) {
  // Nested arrays share one stack, and `base` marks where this one's items start. In [1,[2,3]] the
  // outer base is 0 and slots 0 and 1 hold its items; the inner array starts at base 2, uses slots
  // 2 and 3, and is moved into slot 1 before the outer one goes on.
  const std::size_t base = values_.top;
  for (bool first = true;; first = false) {
    int step = next_item(']', first, kEofList, kExpectedListCommaOrEnd);
    if (step < 0) return false;
    if (step == 0) break;
    if (!parse_value(values_.push())) return false;
  }
  Parser::array(out, values_, base);
  return true;
}

bool Cursor::parse_object(Value& out) {
  const std::size_t base = members_.top;
  for (bool first = true;; first = false) {
    int step = next_item('}', first, kEofObject, kExpectedObjectCommaOrEnd);
    if (step < 0) return false;
    if (step == 0) break;
    if (s_[i_] != '"') return peek_error(kKeyMustBeString);
    Pending& m = members_.push();
    const std::size_t end = plain_string_end(i_ + 1);
    if (end != std::string_view::npos) {
      // A key without escapes stays a view of the source text and is copied once, when the object
      // is built.
      m.key = std::string_view(s_.data() + i_ + 1, end - i_ - 1);
      i_ = end + 1;
    } else {
      ++i_;
      // The slot may have served an earlier member, and parse_string() appends.
      m.escaped.clear();
      if (!parse_string(m.escaped)) return false;
      m.key = m.escaped;
    }
    // Taken right after the closing quote, before the spaces and the colon are passed.
    m.key_end = pos_at(i_);
    skip_ws();
    if (eof()) return peek_error(kEofObject);
    if (s_[i_] != ':') return peek_error(kExpectedColon);
    ++i_;
    if (!parse_value(m.value)) return false;
  }
  Parser::object(out, members_, base);
  return true;
}

// After the opening quote; ends after the closing quote. Only a string that holds a byte
// of 0x80 or above has its UTF-8 checked (escapes always give well-formed UTF-8).
bool Cursor::parse_string(std::string& out) {
  bool high = false;
  for (;;) {
    const std::size_t start = i_;
    i_ = plain_run_end(s_, i_, high);
    // The end has to be ruled out before the byte that stopped the run is read below.
    if (eof()) return error(kEofString);
    out.append(s_.data() + start, i_ - start);
    const char c = s_[i_++];
    if (c == '"') break;
    if (c != '\\') return error(kControlInString);
    if (!parse_escape(out)) return false;
  }
  // Checked once over the whole decoded text, after the closing quote is consumed, so the error
  // names that quote. This also needs `out` to be empty on entry, as the check covers all of it.
  if (high && !valid_utf8(out)) return error(kInvalidCodePoint);
  return true;
}

// As parse_string, without a copy when the string holds no escape: `view` is then the
// text's own bytes, else `scratch`.
bool Cursor::parse_string_view(std::string_view& view, std::string& scratch) {
  const std::size_t start = i_;
  bool high = false;
  const std::size_t end = plain_run_end(s_, i_, high);
  if (end < s_.size() && s_[end] == '"') {
    i_ = end + 1;
    view = s_.substr(start, end - start);
    // i_ is already past the quote, so the error has the same place as the one from
    // parse_string().
    if (high && !valid_utf8(view)) return error(kInvalidCodePoint);
    return true;
  }
  // i_ has not moved yet, so parse_string() reads the text again from its start. An unclosed
  // string or a control character comes this way too and gets its error there. The view then lasts
  // only until `scratch` is next changed.
  scratch.clear();
  if (!parse_string(scratch)) return false;
  view = scratch;
  return true;
}

bool Cursor::parse_escape(std::string& out) {
  if (eof()) return error(kEofString);
  switch (s_[i_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return parse_unicode_escape(out);
    default: return error(kInvalidEscape);
  }
}

bool Cursor::hex4(uint32_t& n) {
  if (s_.size() - i_ < 4) {
    // Moving to the end makes the error name the last byte of the text. i_ never passes the size,
    // so the subtraction above does not wrap.
    i_ = s_.size();
    return error(kEofString);
  }
  n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(s_[i_ + k]);
    ok = ok && h >= 0;
    n = n * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  i_ += 4;
  return ok ? true : error(kInvalidEscape);
}

bool Cursor::parse_unicode_escape(std::string& out) {
  uint32_t n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return error(kLoneSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  // A leading surrogate: a trailing one must follow as \uXXXX.
  for (char expected : {'\\', 'u'}) {
    if (eof()) return error(kEofString);
    if (s_[i_++] != expected) return error(kUnexpectedEndOfHex);
  }
  uint32_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneSurrogate);
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

// `i_` is on the first digit (after a minus sign when !positive); `start` is where the
// number's text starts.
bool Cursor::parse_number(bool positive, std::size_t start, Number& out) {
  if (eof()) return error(kEofValue);
  char first = s_[i_++];
  bool is_float = false;
  bool nonzero_digit = false;
  uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (is_digit(peek_or_null())) return peek_error(kInvalidNumber);
  } else if (is_digit(first)) {
    significand = static_cast<uint64_t>(first - '0');
    nonzero_digit = true;
    while (is_digit(peek_or_null())) {
      uint64_t digit = static_cast<uint64_t>(s_[i_] - '0');
      // Tests whether significand * 10 + digit would pass the u64 range without computing it.
      // After 1844674407370955161 a 5 still fits, since (UINT64_MAX - 5) / 10 is that same number;
      // a 6 does not. Further digits are still consumed, and the value then comes from from_chars.
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++i_;
    }
  } else {
    return error(kInvalidNumber);
  }
  is_float = overflow;
  if (peek_or_null() == '.') {
    is_float = true;
    ++i_;
    std::size_t digits = 0;
    while (is_digit(peek_or_null())) {
      nonzero_digit = nonzero_digit || s_[i_] != '0';
      ++i_;
      ++digits;
    }
    if (digits == 0) return eof() ? peek_error(kEofValue) : peek_error(kInvalidNumber);
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    is_float = true;
    ++i_;
    bool positive_exp = true;
    if (peek_or_null() == '+' || peek_or_null() == '-') positive_exp = s_[i_++] == '+';
    if (eof()) return error(kEofValue);
    char c = s_[i_++];
    if (!is_digit(c)) return error(kInvalidNumber);
    int32_t exp = c - '0';
    while (is_digit(peek_or_null())) {
      int32_t digit = s_[i_++] - '0';
      if (exp > INT32_MAX / 10 || (exp == INT32_MAX / 10 && digit > INT32_MAX % 10)) {
        // An exponent beyond 32 bits: too large unless the result is zero anyway.
        if (nonzero_digit && positive_exp) return error(kNumberOutOfRange);
        while (is_digit(peek_or_null())) ++i_;
        out = Number{Value::Kind::Float, 0, 0, positive ? 0.0 : -0.0};
        return true;
      }
      exp = exp * 10 + digit;
    }
  }
  if (!is_float) {
    if (positive) {
      out = Number{Value::Kind::UInt, significand, 0, 0};
    } else if (significand == 0 || significand > static_cast<uint64_t>(INT64_MAX) + 1) {
      out = Number{Value::Kind::Float, 0, 0, -static_cast<double>(significand)};  // -0 and below i64 are floats
    } else {
      // The negation is done unsigned because 2^63 has no positive int64_t: 0 - 2^63 is 2^63
      // again, which converts to INT64_MIN.
      out = Number{Value::Kind::Int, 0, static_cast<int64_t>(0 - significand), 0};
    }
    return true;
  }
  double d = 0;
  auto r = std::from_chars(s_.data() + start, s_.data() + i_, d);
  // from_chars reports too large and too small alike and leaves `d` unchanged, so the text
  // decides: too large is refused, too small becomes a zero with the number's sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude_above_one(s_.substr(start, i_ - start))) return error(kNumberOutOfRange);
    d = positive ? 0.0 : -0.0;
  }
  out = Number{Value::Kind::Float, 0, 0, d};
  return true;
}

// ---------------------------------------------------------------------------------
// The stepped form

// next_item() for the innermost open bracket; on its end the bracket is closed.
int Cursor::step(char close, bool& first) {
  const int r = next_item(close, first, kEofValue, kExpectedValue);
  first = false;
  if (r == 0) closed();
  return r;
}

int Cursor::next_member_general() {
  if (firsts_.empty()) return -1;
  // The entry is non-zero until the innermost bracket is first asked for an item. Clearing it at
  // once makes the next call demand a comma.
  bool first = firsts_.back() != 0;
  firsts_.back() = 0;
  const int r = step('}', first);
  if (r <= 0) return r;
  if (s_[i_] != '"') return -1;
  ++i_;
  // key_ may view key_scratch_, so it holds only until another key with an escape is read.
  if (!parse_string_view(key_, key_scratch_)) return -1;
  skip_ws();
  if (eof() || s_[i_] != ':') return -1;
  ++i_;
  return 1;
}

// Looks ahead with `j` and changes i_, firsts_ and key_ only after the name and its colon have
// matched. A false therefore leaves the cursor where it was and does not mean the text is faulty.
// The name is compared with the raw bytes, so a key spelled with escapes does not match here.
bool Cursor::member_named_spaced(std::string_view name) {
  std::size_t j = i_;
  if (firsts_.back() == 0) {
    j = past_ws(j);
    if (j >= s_.size() || s_[j] != ',') return false;
    ++j;
  }
  j = past_ws(j);
  // A match needs at least two quotes, the name and a colon: five bytes for a name of two. This
  // check comes first because the compares after it index up to j + 1 + n.
  const std::size_t n = name.size();
  if (s_.size() - j < n + 3 || s_[j] != '"' || s_[j + 1 + n] != '"' || !same_bytes(s_.data() + j + 1, name.data(), n))
    return false;
  const std::size_t colon = past_ws(j + 2 + n);
  if (colon >= s_.size() || s_[colon] != ':') return false;
  firsts_.back() = 0;
  key_ = s_.substr(j + 1, n);
  i_ = colon + 1;
  return true;
}

int Cursor::next_element_general() {
  if (firsts_.empty()) return -1;
  bool first = firsts_.back() != 0;
  firsts_.back() = 0;
  return step(']', first);
}

bool Cursor::null_general() {
  if (peek() != 'n') return false;
  ++i_;
  return ident("ull");
}

bool Cursor::string_general(std::string& out) {
  if (peek() != '"') return false;
  ++i_;
  // parse_string() appends and checks the UTF-8 of the whole of `out`, so old content has to go
  // first.
  out.clear();
  return parse_string(out);
}

bool Cursor::boolean_general(bool& out) {
  const char c = peek();
  if (c != 't' && c != 'f') return false;
  ++i_;
  // Set before the rest of the word is checked, so `out` has a meaning only when the result is
  // true.
  out = c == 't';
  return ident(out ? "rue" : "alse");
}

bool Cursor::number_general(Number& out) {
  const char c = peek();
  // Has to be the number's first byte, sign included, because from_chars reads from here and skips
  // no spaces.
  const std::size_t start = i_;
  if (c == '-') {
    ++i_;
    return parse_number(false, start, out);
  }
  return is_digit(c) && parse_number(true, start, out);
}

bool Cursor::text_general(std::string_view& out) {
  if (peek() != '"') return false;
  ++i_;
  // The scratch is separate from the keys' one, so reading a member's text leaves key_ intact.
  return parse_string_view(out, text_scratch_);
}

bool Cursor::value(Value& out) {
  // parse_value() fills a null value in place, so whatever `out` held is dropped first.
  out = Value();
  return parse_value(out);
}

// Walks the value with the same stepped calls a reader would use and drops the results, so strings
// are still checked and numbers still range-checked. In the loops 0 is the closing bracket and
// means success, -1 a fault.
bool Cursor::skip() {
  switch (peek()) {
    case '{':
      if (!begin_object()) return false;
      for (;;) {
        const int r = next_member();
        if (r <= 0) return r == 0;
        if (!skip()) return false;
      }
    case '[':
      if (!begin_array()) return false;
      for (;;) {
        const int r = next_element();
        if (r <= 0) return r == 0;
        if (!skip()) return false;
      }
    case '"': {
      std::string_view text_read;
      return text(text_read);
    }
    case 't':
    case 'f': {
      bool b = false;
      return boolean(b);
    }
    case 'n': return null();
    default: {
      Number n;
      return number(n);
    }
  }
}

// The cursor is a temporary that lives until whole() returns. Strings and keys have been copied
// into the tree by then.
Result<Value> parse(std::string_view text) { return Cursor(text).whole(); }

}  // namespace dravo::json
