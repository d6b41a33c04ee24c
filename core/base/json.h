// Strict JSON codec: reader, value tree, typed decoding and writer.
//
// The reader takes one JSON text (bytes, UTF-8) and refuses anything a strict reader
// must: trailing characters, invalid escapes, lone surrogates, invalid UTF-8, numbers
// out of range, nesting deeper than 127. Errors read "<message> at line L column C"
// (line from 1; column = bytes from the start of the line up to where the reader
// stopped). Integers stay integers (u64 exact for non-negative ones, i64 for negative
// ones; -0 and integers beyond 64 bits are floats), floats stay floats.
//
// The tree keeps object members in their written order (duplicates included; the
// record decoder refuses a duplicated field) and each value's position, so that typed
// decoding after the parse still names where the fault is.
//
// Typed decoding (`decode<T>`, `ObjectReader`, `read_variant`) produces the usual
// messages: "missing field `x`", "duplicate field `x`", "unknown field `x`, expected
// ...", "unknown variant `x`, expected ...", "invalid type: string \"x\", expected u32",
// "invalid value: integer `300`, expected u8", "invalid length 2, expected struct X
// with 3 elements".
//
// The writer keeps the caller's key order, writes compact or 2-space pretty text,
// shortest round-trip text for f32 and f64 each ("0.1", "1.0", "1e20", "1.5e-7"),
// exact 64-bit integers, and non-finite floats as null or as an error.
//
// A type becomes readable and writable by defining, in its own namespace:
//   dravo::json::Result<T> decode_json(const dravo::json::Value&, dravo::json::Tag<T>);
//   void encode_json(dravo::json::Writer&, const T&);
// (found by argument-dependent lookup), or by specialising dravo::json::Codec<T>.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace dravo::json {

// Where a value starts or ends in the text. line 0 means "no position" (a value
// built in code, or an error that has no place in the text).
struct Position {
  uint32_t line = 0;
  uint32_t column = 0;
  bool known() const { return line != 0; }
  bool operator==(const Position&) const = default;
};

struct Error {
  std::string message;
  Position position;

  // The message, followed by " at line L column C" when the position is known.
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = dravo::Result<T, Error>;
using Status = dravo::Status<Error>;

class Value;

struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

  // (Bodies below, after Member: the tree's containers need both types complete.)
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
  Value(T n);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(json::Array a);
  Value(json::Object o);
  Value(const Value&);
  Value(Value&&) noexcept;  // the value moved from is left null
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // A single-precision float: written with the shortest text that reads back to the
  // same f32 (0.1f is written 0.1).
  static Value f32(float f);
  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_f32() const { return is_float() && single_; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Like serde_json's as_*: the value when it has that form, else none.
  std::optional<bool> as_bool() const;
  std::optional<uint64_t> as_u64() const;  // non-negative integers
  std::optional<int64_t> as_i64() const;   // integers that fit i64
  std::optional<double> as_f64() const;    // any number
  const std::string* as_string() const;
  const json::Array* as_array() const;
  json::Array* as_array();
  const json::Object* as_object() const;
  json::Object* as_object();

  // Object members. find: the last member with that key (later duplicates win, as
  // in a map). set: replaces the value of the first member with that key and drops
  // its duplicates, or appends. erase: removes every member with that key.
  // All three expect an object (find answers nullptr on any other value).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  void set(std::string key, Value value);
  bool erase(std::string_view key);
  // Array element append; expects an array.
  void push_back(Value value);
  // Members of an object or elements of an array; 0 for other values.
  std::size_t size() const;

  // Where the value starts (its first byte) and ends (after its last byte) in the
  // text it was read from; unknown for values built in code.
  Position begin() const { return begin_; }
  Position end() const { return end_; }
  void set_span(Position begin, Position end) {
    begin_ = begin;
    end_ = end;
  }

  // Equality of content; positions and the f32 mark are not compared. Integers and
  // floats never compare equal (1 != 1.0), as in the written text.
  bool operator==(const Value& other) const;

 private:
  friend class Parser;
  // A tagged union rather than std::variant: a scalar is destroyed, moved and copied
  // inline, without a visit; only texts and containers take the out-of-line path.
  union Data {
    bool b;
    uint64_t u;
    int64_t i;
    double d;
    std::string s;
    json::Array a;
    json::Object o;
    Data() : u(0) {}
    ~Data() {}
  };
  bool heavy() const { return kind_ >= Kind::String; }
  void destroy_heavy() noexcept;
  void copy_heavy(const Value& other);
  // Takes what `other` holds; `other` is left null. A text or container that has been
  // moved from owns nothing, so its destructor has nothing to do and is not run.
  inline void steal(Value& other) noexcept;

  Data data_;
  Kind kind_ = Kind::Null;
  bool single_ = false;
  Position begin_;
  Position end_;
};

struct Member {
  std::string key;
  Value value;
  Position key_end;  // after the key's closing quote

  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline void Value::steal(Value& other) noexcept {
  kind_ = other.kind_;
  single_ = other.single_;
  begin_ = other.begin_;
  end_ = other.end_;
  switch (kind_) {
    case Kind::String: new (&data_.s) std::string(std::move(other.data_.s)); break;
    case Kind::Array: new (&data_.a) json::Array(std::move(other.data_.a)); break;
    case Kind::Object: new (&data_.o) json::Object(std::move(other.data_.o)); break;
    default: data_.u = other.data_.u;
  }
  other.kind_ = Kind::Null;
}
inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : kind_(Kind::Bool) { data_.b = b; }
template <typename T,
          std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int>>
Value::Value(T n) {
  if constexpr (std::is_signed_v<T>) {
    if (n < 0) {
      kind_ = Kind::Int;
      data_.i = static_cast<int64_t>(n);
      return;
    }
  }
  kind_ = Kind::UInt;
  data_.u = static_cast<uint64_t>(n);
}
inline Value::Value(double d) : kind_(Kind::Float) { data_.d = d; }
inline Value::Value(std::string s) : kind_(Kind::String) { new (&data_.s) std::string(std::move(s)); }
inline Value::Value(std::string_view s) : kind_(Kind::String) { new (&data_.s) std::string(s); }
inline Value::Value(const char* s) : kind_(Kind::String) { new (&data_.s) std::string(s); }
inline Value::Value(json::Array a) : kind_(Kind::Array) { new (&data_.a) json::Array(std::move(a)); }
inline Value::Value(json::Object o) : kind_(Kind::Object) { new (&data_.o) json::Object(std::move(o)); }
inline Value::Value(const Value& other)
    : kind_(other.kind_), single_(other.single_), begin_(other.begin_), end_(other.end_) {
  if (heavy()) copy_heavy(other);
  else data_.u = other.data_.u;
}
inline Value::Value(Value&& other) noexcept { steal(other); }
inline Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}
// Through a temporary: `other` may lie inside this value (a member of this object).
inline Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value taken(std::move(other));
  if (heavy()) destroy_heavy();
  steal(taken);
  return *this;
}
inline Value::~Value() {
  if (kind_ == Kind::String) data_.s.~basic_string();
  else if (heavy()) destroy_heavy();
}
inline Value Value::array() { return Value(json::Array{}); }
inline Value Value::object() { return Value(json::Object{}); }

// ---------------------------------------------------------------------------------
// Reading

// Parses one JSON text; only white space (space, tab, line feed, carriage return)
// may follow the value.
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------------
// Writing

enum class Style : uint8_t {
  Compact,  // {"a":1,"b":[1,2]}
  Pretty,   // 2-space indent, "key": value, {} and [] when empty, no final newline
};

enum class NonFinite : uint8_t {
  Null,    // NaN and infinities are written as null
  Refuse,  // writing fails with "cannot write a non-finite number (NaN)" (or inf, -inf)
};

struct WriteOptions {
  Style style = Style::Compact;
  NonFinite non_finite = NonFinite::Null;
};

// Streaming writer. Keys are written in the order given. Misuse (a value where a key
// is due, unbalanced ends) is a programming error and asserts.
class Writer {
 public:
  explicit Writer(WriteOptions options = {});

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& value(bool b);
  Writer& value(uint64_t n);
  Writer& value(int64_t n);
  Writer& value(double d);  // f64 shortest round trip
  Writer& value(float f);   // f32 shortest round trip
  Writer& value(std::string_view s);
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const Value& v);
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                 !std::is_same_v<T, uint64_t> && !std::is_same_v<T, int64_t>,
                             int> = 0>
  Writer& value(T n) {
    if constexpr (std::is_signed_v<T>) return value(static_cast<int64_t>(n));
    else return value(static_cast<uint64_t>(n));
  }

  // key(k) then the value through its codec (optional → null when none).
  template <typename T>
  Writer& field(std::string_view k, const T& v);
  // key(k) and the value only when `v` holds one (the key is left out otherwise).
  template <typename T>
  Writer& field_if(std::string_view k, const std::optional<T>& v) {
    if (v) field(k, *v);
    return *this;
  }

  // The first error met (a refused non-finite number), if any.
  const std::optional<Error>& error() const { return error_; }
  // The text written so far.
  const std::string& text() const { return out_; }
  // The whole text, or the first error.
  Result<std::string> finish() &&;

 private:
  void before_value();
  void open(char c);
  void close(char c);

  WriteOptions options_;
  std::string out_;
  std::optional<Error> error_;
  struct Level {
    bool object;
    bool has_value;
  };
  std::vector<Level> stack_;
  bool key_pending_ = false;
};

// Float text as the writer puts it: shortest round trip, "1.0" for whole numbers,
// exponent form "1e20" / "1.5e-7" outside the plain range. Non-finite values give
// "NaN", "inf", "-inf".
std::string format_f64(double d);
std::string format_f32(float f);

// ---------------------------------------------------------------------------------
// Typed decoding: messages

// How a found value is named in "invalid type"/"invalid value" messages: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe(const Value& v);
// Where a decoding error about `v` is placed: after a scalar, at the opening bracket
// of an array or object (as a streaming reader stops there).
Position error_position(const Value& v);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words);

Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, Position at = {});
Error missing_field(std::string_view key, Position at = {});
Error duplicate_field(std::string_view key, Position at = {});
Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Position at = {});
Error unknown_variant(std::string_view word, std::span<const std::string_view> expected, Position at = {});
Error custom(std::string message, Position at = {});

// ---------------------------------------------------------------------------------
// Typed decoding and encoding

template <typename T>
struct Tag {};

// Codec<T>: static Result<T> decode(const Value&); static void encode(Writer&, const T&).
// The primary template uses decode_json / encode_json found by argument-dependent
// lookup; the built-in types are specialised below.
template <typename T, typename = void>
struct Codec {
  static Result<T> decode(const Value& v) { return decode_json(v, Tag<T>{}); }
  static void encode(Writer& w, const T& v) { encode_json(w, v); }
};

template <typename T>
Result<T> decode(const Value& v) {
  return Codec<T>::decode(v);
}

// Parses `text` and decodes it as T.
template <typename T>
Result<T> from_str(std::string_view text) {
  auto v = parse(text);
  if (!v) return Err(std::move(v.error()));
  return Codec<T>::decode(*v);
}

template <typename T>
void encode(Writer& w, const T& v) {
  Codec<T>::encode(w, v);
}

// Writes `v` as one JSON text.
template <typename T>
Result<std::string> write(const T& v, WriteOptions options = {}) {
  Writer w(options);
  Codec<T>::encode(w, v);
  return std::move(w).finish();
}

// Writes `v` with non-finite floats as null (cannot fail).
template <typename T>
std::string to_string(const T& v, Style style = Style::Compact) {
  Writer w(WriteOptions{style, NonFinite::Null});
  Codec<T>::encode(w, v);
  return w.text();
}

template <typename T>
Writer& Writer::field(std::string_view k, const T& v) {
  key(k);
  Codec<T>::encode(*this, v);
  return *this;
}

namespace detail {
Result<bool> decode_bool(const Value& v);
Result<std::string> decode_string(const Value& v);
Result<uint64_t> decode_unsigned(const Value& v, uint64_t max, std::string_view name);
Result<int64_t> decode_signed(const Value& v, int64_t min, int64_t max, std::string_view name);
Result<double> decode_float(const Value& v, std::string_view name);
// The elements of an array, else "invalid type: ..., expected <expected>".
Result<const Array*> expect_array(const Value& v, std::string_view expected);
// Fails with "invalid length N, expected fewer elements in array" when `a` holds more
// than `used` elements.
Status check_no_extra(const Value& v, std::size_t used);
std::string array_of_length(std::size_t n);

template <typename T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

// The elements of an array, else "invalid type: ..., expected <expected>".
inline Result<const Array*> expect_array(const Value& v, std::string_view expected) {
  return detail::expect_array(v, expected);
}

template <>
struct Codec<bool> {
  static Result<bool> decode(const Value& v) { return detail::decode_bool(v); }
  static void encode(Writer& w, bool b) { w.value(b); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> decode(const Value& v) { return detail::decode_string(v); }
  static void encode(Writer& w, const std::string& s) { w.value(s); }
};

// Text views and literals are written only.
template <>
struct Codec<std::string_view> {
  static void encode(Writer& w, std::string_view s) { w.value(s); }
};
template <>
struct Codec<const char*> {
  static void encode(Writer& w, const char* s) { w.value(s); }
};
template <std::size_t N>
struct Codec<char[N]> {
  static void encode(Writer& w, const char* s) { w.value(s); }
};

template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static Result<T> decode(const Value& v) {
    if constexpr (std::is_signed_v<T>) {
      auto r = detail::decode_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                     detail::integer_name<T>());
      if (!r) return Err(std::move(r.error()));
      return static_cast<T>(*r);
    } else {
      auto r = detail::decode_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>());
      if (!r) return Err(std::move(r.error()));
      return static_cast<T>(*r);
    }
  }
  static void encode(Writer& w, T n) { w.value(n); }
};

template <>
struct Codec<double> {
  static Result<double> decode(const Value& v) { return detail::decode_float(v, "f64"); }
  static void encode(Writer& w, double d) { w.value(d); }
};

template <>
struct Codec<float> {
  static Result<float> decode(const Value& v) {
    auto r = detail::decode_float(v, "f32");
    if (!r) return Err(std::move(r.error()));
    return static_cast<float>(*r);
  }
  static void encode(Writer& w, float f) { w.value(f); }
};

template <>
struct Codec<Value> {
  static Result<Value> decode(const Value& v) { return v; }
  static void encode(Writer& w, const Value& v) { w.value(v); }
};

// null is none; anything else decodes as T.
template <typename T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> decode(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::decode(v);
    if (!r) return Err(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static void encode(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::encode(w, *v);
    else w.null();
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> decode(const Value& v) {
    auto a = detail::expect_array(v, "a sequence");
    if (!a) return Err(std::move(a.error()));
    std::vector<T> out;
    out.reserve((*a)->size());
    for (const Value& e : **a) {
      auto r = Codec<T>::decode(e);
      if (!r) return Err(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static void encode(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::encode(w, e);
    w.end_array();
  }
};

// A pair is a two-element array ("a tuple of size 2").
template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static Result<std::pair<A, B>> decode(const Value& v) {
    constexpr std::string_view expected = "a tuple of size 2";
    auto a = detail::expect_array(v, expected);
    if (!a) return Err(std::move(a.error()));
    const Array& e = **a;
    if (e.empty()) return Err(invalid_length(0, expected, v.end()));
    auto first = Codec<A>::decode(e[0]);
    if (!first) return Err(std::move(first.error()));
    if (e.size() < 2) return Err(invalid_length(1, expected, v.end()));
    auto second = Codec<B>::decode(e[1]);
    if (!second) return Err(std::move(second.error()));
    if (auto extra = detail::check_no_extra(v, 2); !extra) return Err(std::move(extra.error()));
    return std::pair<A, B>(std::move(*first), std::move(*second));
  }
  static void encode(Writer& w, const std::pair<A, B>& p) {
    w.begin_array();
    Codec<A>::encode(w, p.first);
    Codec<B>::encode(w, p.second);
    w.end_array();
  }
};

// A fixed-size array ("an array of length N").
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Result<std::array<T, N>> decode(const Value& v) {
    const std::string expected = detail::array_of_length(N);
    auto a = detail::expect_array(v, expected);
    if (!a) return Err(std::move(a.error()));
    const Array& e = **a;
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= e.size()) return Err(invalid_length(i, expected, v.end()));
      auto r = Codec<T>::decode(e[i]);
      if (!r) return Err(std::move(r.error()));
      out[i] = std::move(*r);
    }
    if (auto extra = detail::check_no_extra(v, N); !extra) return Err(std::move(extra.error()));
    return out;
  }
  static void encode(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::encode(w, e);
    w.end_array();
  }
};

// ---------------------------------------------------------------------------------
// Records

// Reads a record field by field, from an object ({"key": value, ...}, keys in any
// order, unknown keys skipped unless refused) or from an array holding the field
// values in declaration order. Ask for the fields in declaration order:
//
//   json::ObjectReader r(v, "OwnServerConfig");
//   OwnServerConfig c;
//   r.required("url", c.url);
//   r.required("model", c.model);
//   r.optional("context_tokens", c.context_tokens);
//   return r.finish(std::move(c));
//
// Each call answers whether that field read (its own error is last_error()); finish()
// answers the error a streaming reader would have met first: the earliest in the text
// (a bad value, a duplicated field, an unknown field), then the first missing field in
// declaration order, then a wrong array length. A field whose error the caller
// handles itself (repairing it with a default, say) is dropped with take_last_error().
class ObjectReader {
 public:
  // `record_name` names the record in messages: "invalid type: integer `5`, expected
  // struct <record_name>", "invalid length 2, expected struct <record_name> with N
  // elements". `field_count` is N (the number of fields of the record); 0 = the number
  // of fields asked for by the time of finish().
  ObjectReader(const Value& v, std::string_view record_name, std::size_t field_count = 0);

  // Refuses keys not asked for, at finish(): "unknown field `k`, expected one of ...".
  ObjectReader& deny_unknown_fields() {
    deny_unknown_ = true;
    return *this;
  }

  // Missing: "missing field `key`" (object form) or an invalid length (array form).
  template <typename T>
  bool required(std::string_view key, T& out) {
    return field(key, Presence::Required, out, &Codec<T>::decode);
  }
  // Missing or null: none. In the array form the element must be present (may be null).
  template <typename T>
  bool optional(std::string_view key, std::optional<T>& out) {
    out.reset();
    return field(key, Presence::Optional, out, &Codec<std::optional<T>>::decode);
  }
  // Missing (also at the end of the array form): `out` keeps the value it holds.
  template <typename T>
  bool defaulted(std::string_view key, T& out) {
    return field(key, Presence::Defaulted, out, &Codec<T>::decode);
  }

  enum class Presence : uint8_t { Required, Optional, Defaulted };
  // The general form: `decode` is any callable Result<T>(const Value&).
  template <typename T, typename F>
  bool field(std::string_view key, Presence presence, T& out, F&& decode) {
    const Value* v = locate(key, presence);
    if (v == nullptr) return presence != Presence::Required && !failed_last_;
    auto r = decode(*v);
    if (!r) {
      record_error(std::move(r.error()));
      return false;
    }
    out = std::move(*r);
    return true;
  }
  // The field's value without decoding it; nullptr when absent (a missing Required
  // field is recorded as an error). Counts as asked.
  const Value* raw(std::string_view key, Presence presence = Presence::Optional) { return locate(key, presence); }

  bool is_array_form() const { return array_ != nullptr; }
  // The error of the last field call, if it failed.
  const std::optional<Error>& last_error() const { return last_error_; }
  // Drops the last field's error from what finish() reports and hands it over.
  std::optional<Error> take_last_error();

  // The record's first error (see above), or success.
  Status finish();
  template <typename T>
  Result<T> finish(T&& value) {
    auto s = finish();
    if (!s) return Err(std::move(s.error()));
    return std::forward<T>(value);
  }

 private:
  const Value* locate(std::string_view key, Presence presence);
  void record_error(Error e) { record(current_order_, std::move(e)); }
  void record(std::size_t order, Error e);

  struct Pending {
    std::size_t order;  // where a streaming reader would meet it
    Error error;
    bool length_of_record = false;  // "invalid length": message completed at finish()
    std::size_t length = 0;
  };
  Error length_error(const Pending& p) const;
  const Value& value_;
  std::string record_;
  std::size_t field_count_;
  const Object* object_ = nullptr;
  const Array* array_ = nullptr;
  std::vector<std::pair<std::string_view, std::size_t>> index_;  // sorted keys → member
  std::vector<bool> used_;
  std::vector<std::string_view> asked_;
  std::vector<Pending> errors_;
  std::size_t field_errors_begin_ = 0;  // errors_ of the current field call
  std::optional<Error> last_error_;
  std::size_t current_order_ = 0;
  bool failed_last_ = false;
  bool deny_unknown_ = false;
};

// ---------------------------------------------------------------------------------
// Enumerations

// A variant as written: a bare word ("cloud") or a one-key object whose key is the word
// and whose value is the payload ({"picked": "model-id"}).
struct VariantRef {
  std::string_view word;
  const Value* payload = nullptr;  // nullptr for the bare-word form
  Position word_end;               // after the word's closing quote
};

// "invalid type: ..., expected string or map" for other values; "invalid value: map,
// expected map with a single key" for an object with no key or several keys.
Result<VariantRef> read_variant(const Value& v);

// One accepted word of an enumeration. List the words in index order, aliases
// included; unknown words are reported with every word of the list.
template <typename E>
struct Word {
  std::string_view word;
  E value;
};

namespace detail {
Status expect_unit_payload(const VariantRef& ref);
}  // namespace detail

// A variant without payload: the bare word or a null payload, else "invalid type: ...,
// expected unit".
inline Status expect_unit_payload(const VariantRef& ref) { return detail::expect_unit_payload(ref); }

// Looks the word up; "unknown variant `w`, expected ..." (every word of the list) when
// absent.
template <typename E>
Result<E> lookup_word(const VariantRef& ref, std::span<const Word<E>> words) {
  for (const auto& w : words)
    if (w.word == ref.word) return w.value;
  std::vector<std::string_view> names;
  names.reserve(words.size());
  for (const auto& w : words) names.push_back(w.word);
  return Err(unknown_variant(ref.word, names, ref.word_end));
}

// An enumeration without payloads: the word, or a one-key object whose value is null
// (any other payload: "invalid type: ..., expected unit").
template <typename E>
Result<E> decode_unit_enum(const Value& v, std::span<const Word<E>> words) {
  auto ref = read_variant(v);
  if (!ref) return Err(std::move(ref.error()));
  auto e = lookup_word(*ref, words);
  if (!e) return e;
  if (auto p = detail::expect_unit_payload(*ref); !p) return Err(std::move(p.error()));
  return e;
}
template <typename E, std::size_t N>
Result<E> decode_unit_enum(const Value& v, const std::array<Word<E>, N>& words) {
  return decode_unit_enum(v, std::span<const Word<E>>(words));
}
template <typename E, std::size_t N>
Result<E> decode_unit_enum(const Value& v, const Word<E> (&words)[N]) {
  return decode_unit_enum(v, std::span<const Word<E>>(words, N));
}

}  // namespace dravo::json

DRAVO_FORMAT_AS_STRING(dravo::json::Error);
