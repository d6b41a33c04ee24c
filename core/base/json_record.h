// Records described once. A record's field table is a callable `(record, f)` that calls,
// for each field in declared order, one of
//   f.required(key, member)    written always; missing: "missing field `key`"
//   f.optional(key, member)    std::optional, written as null when none; null or missing: none
//   f.defaulted(key, member)   written always; missing: the member keeps its default
//   f.flag(key, member)        bool, written only when true; missing: false
//   f.left_out(key, member)    std::optional, its key written only when it holds a value
// and, for a member whose JSON form is not its type's own, the same calls with a third
// argument `codec` (an object with `decode(const Value&) -> Result<M>`, for records that
// are written `encode(Writer&, const M&)`, and optionally `read(Cursor&, M&) -> bool`,
// which reads the writer's form straight from the bytes and answers false on any other;
// for `optional`, M is the held type).
//
// The one table drives the writer (`write_record`), the tree reader (`read_record`, with
// the messages of ObjectReader) and the reader straight from the bytes (`read_fields`
// over a Cursor). `from_text` reads a text the writer wrote without building its tree,
// and gives any other text to the tree reader for its result or its message.
//
// DRAVO_RECORD_CODEC(T, "Name", kFields) defines T's codec hooks from its table;
// DRAVO_UNIT_ENUM(E, {"word", E::Value}, ...) those of an enumeration without payloads.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/json_cursor.h"

// The one-pass reader's steps are inlined into each record's reader, so the cursor's
// place stays in registers across a record's members.
#define DRAVO_JSON_INLINE inline __attribute__((always_inline))

// Defines the codec of an enumeration without payloads from its word list. Used inside
// an anonymous namespace of the enclosing namespace, which it leaves and re-enters.
#define DRAVO_UNIT_ENUM(E, ...)                                                                               \
  constexpr ::dravo::json::Word<E> k##E##Words[] = {__VA_ARGS__};                                             \
  }                                                                                                           \
  ::dravo::json::Result<E> decode_json(const ::dravo::json::Value& v, ::dravo::json::Tag<E>) {                \
    return ::dravo::json::decode_unit_enum(v, k##E##Words);                                                   \
  }                                                                                                           \
  void encode_json(::dravo::json::Writer& w, const E& e) { w.value(::dravo::json::word_of(k##E##Words, e)); } \
  bool read_json(::dravo::json::Cursor& c, E& e) { return ::dravo::json::read_word(c, k##E##Words, e); }      \
  namespace {

// Defines the codec hooks of record T (named NAME in messages) from its field table:
// DRAVO_RECORD_CODEC(T, NAME, FIELDS). An older form also names the number of fields
// for the positional form's message: DRAVO_RECORD_CODEC(T, NAME, COUNT, FIELDS). A file
// may use only some of the three hooks (a record it only writes).
#define DRAVO_RECORD_CODEC(T, NAME, ...)                                                                        \
  [[maybe_unused]] ::dravo::json::Result<T> decode_json(const ::dravo::json::Value& v, ::dravo::json::Tag<T>) { \
    return ::dravo::json::read_record<T>(v, NAME, __VA_ARGS__);                                                 \
  }                                                                                                             \
  [[maybe_unused]] void encode_json(::dravo::json::Writer& w, const T& value) {                                 \
    ::dravo::json::write_record(w, value, ::dravo::json::last_of(__VA_ARGS__));                                 \
  }                                                                                                             \
  [[maybe_unused]] bool read_json(::dravo::json::Cursor& c, T& out) {                                           \
    return ::dravo::json::read_fields(c, out, ::dravo::json::last_of(__VA_ARGS__));                             \
  }

namespace dravo::json {

template <typename... A>
constexpr const auto& last_of(const A&... a) {
  return std::get<sizeof...(A) - 1>(std::forward_as_tuple(a...));
}

// ---------------------------------------------------------------------------------
// Writing

struct FieldWriter {
  Writer& w;
  template <typename T>
  void required(std::string_view key, const T& v) {
    w.field(key, v);
  }
  template <typename T>
  void optional(std::string_view key, const std::optional<T>& v) {
    w.field(key, v);
  }
  template <typename T>
  void defaulted(std::string_view key, const T& v) {
    w.field(key, v);
  }
  void flag(std::string_view key, const bool& v) {
    if (v) w.field(key, v);
  }
  template <typename T>
  void left_out(std::string_view key, const std::optional<T>& v) {
    w.field_if(key, v);
  }

  template <typename T, typename C>
  void required(std::string_view key, const T& v, const C& codec) {
    w.key(key);
    codec.encode(w, v);
  }
  template <typename T, typename C>
  void optional(std::string_view key, const std::optional<T>& v, const C& codec) {
    w.key(key);
    if (v) codec.encode(w, *v);
    else w.null();
  }
  template <typename T, typename C>
  void defaulted(std::string_view key, const T& v, const C& codec) {
    required(key, v, codec);
  }
};

// The record's fields without the enclosing braces (for forms that put more members
// beside them).
template <typename T, typename Fields>
void write_fields(Writer& w, const T& value, Fields fields) {
  FieldWriter fw{w};
  fields(value, fw);
}

template <typename T, typename Fields>
void write_record(Writer& w, const T& value, Fields fields) {
  w.begin_object();
  write_fields(w, value, fields);
  w.end_object();
}

// The number of fields a table names.
struct FieldCounter {
  std::size_t n = 0;
  template <typename... A>
  void required(A&&...) {
    ++n;
  }
  template <typename... A>
  void optional(A&&...) {
    ++n;
  }
  template <typename... A>
  void defaulted(A&&...) {
    ++n;
  }
  template <typename... A>
  void flag(A&&...) {
    ++n;
  }
  template <typename... A>
  void left_out(A&&...) {
    ++n;
  }
};
template <typename T, typename Fields>
std::size_t field_count(Fields fields) {
  T record{};
  FieldCounter c;
  fields(record, c);
  return c.n;
}

// ---------------------------------------------------------------------------------
// Reading the tree

namespace detail {
// The optional form of a codec field: null is none, anything else the codec's value.
template <typename T, typename C>
auto optional_of(const C& codec) {
  return [&codec](const Value& v) -> Result<std::optional<T>> {
    if (v.is_null()) return std::optional<T>{};
    auto r = codec.decode(v);
    if (!r) return Err(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  };
}
template <typename C>
auto decoder_of(const C& codec) {
  return [&codec](const Value& v) { return codec.decode(v); };
}
}  // namespace detail

struct FieldReader {
  ObjectReader& r;
  using Presence = ObjectReader::Presence;
  template <typename T>
  void required(std::string_view key, T& v) {
    r.required(key, v);
  }
  template <typename T>
  void optional(std::string_view key, std::optional<T>& v) {
    r.optional(key, v);
  }
  template <typename T>
  void defaulted(std::string_view key, T& v) {
    r.defaulted(key, v);
  }
  void flag(std::string_view key, bool& v) { r.defaulted(key, v); }
  template <typename T>
  void left_out(std::string_view key, std::optional<T>& v) {
    r.optional(key, v);
  }

  template <typename T, typename C>
  void required(std::string_view key, T& v, const C& codec) {
    r.field(key, Presence::Required, v, detail::decoder_of(codec));
  }
  template <typename T, typename C>
  void optional(std::string_view key, std::optional<T>& v, const C& codec) {
    v.reset();
    r.field(key, Presence::Optional, v, detail::optional_of<T>(codec));
  }
  template <typename T, typename C>
  void defaulted(std::string_view key, T& v, const C& codec) {
    r.field(key, Presence::Defaulted, v, detail::decoder_of(codec));
  }
};

namespace detail {
// A codec field's codec as the one-pass readers take it: decode() from a tree value. A
// codec may also read its member straight from the bytes, with `read(Cursor&, M&) ->
// bool` (false: not in the writer's form, for the tree reader to take).
template <typename C>
struct Coded {
  const C& codec;
  auto decode(const Value& v) const { return codec.decode(v); }
};
// The optional form: null is none, anything else the codec's value.
template <typename T, typename C>
struct CodedOptional {
  const C& codec;
  Result<std::optional<T>> decode(const Value& v) const { return optional_of<T>(codec)(v); }
};
}  // namespace detail

// The field calls of a one-pass reader, which takes each member in declared order. `Self`
// provides take(key, member, needed), reading the member's own form, and
// take_coded(key, member, needed, coded), reading it through a detail::Coded or
// detail::CodedOptional.
template <typename Self>
struct InOrderFields {
  template <typename T>
  DRAVO_JSON_INLINE void required(std::string_view key, T& v) {
    self().take(key, v, true);
  }
  template <typename T>
  DRAVO_JSON_INLINE void optional(std::string_view key, std::optional<T>& v) {
    v.reset();
    self().take(key, v, false);
  }
  template <typename T>
  DRAVO_JSON_INLINE void defaulted(std::string_view key, T& v) {
    self().take(key, v, false);
  }
  DRAVO_JSON_INLINE void flag(std::string_view key, bool& v) { self().take(key, v, false); }
  template <typename T>
  DRAVO_JSON_INLINE void left_out(std::string_view key, std::optional<T>& v) {
    optional(key, v);
  }

  template <typename T, typename C>
  DRAVO_JSON_INLINE void required(std::string_view key, T& v, const C& codec) {
    self().take_coded(key, v, true, detail::Coded<C>{codec});
  }
  template <typename T, typename C>
  DRAVO_JSON_INLINE void optional(std::string_view key, std::optional<T>& v, const C& codec) {
    v.reset();
    self().take_coded(key, v, false, detail::CodedOptional<T, C>{codec});
  }
  template <typename T, typename C>
  DRAVO_JSON_INLINE void defaulted(std::string_view key, T& v, const C& codec) {
    self().take_coded(key, v, false, detail::Coded<C>{codec});
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// Reads a record written in its canonical form (an object holding the fields in declared
// order, absent optional ones left out, nothing else) in one pass over its members. Any
// other form, or any field that does not decode, is left to the general reader.
struct CanonicalReader : InOrderFields<CanonicalReader> {
  const Object& members;
  std::size_t at = 0;
  bool ok = true;

  explicit CanonicalReader(const Object& m) : members(m) {}

  template <typename T, typename D>
  void take_decoded(std::string_view key, T& v, bool needed, const D& decode) {
    if (!ok) return;
    if (at < members.size() && members[at].key == key) {
      auto r = decode(members[at].value);
      if (!r) {
        ok = false;
        return;
      }
      v = std::move(*r);
      ++at;
      return;
    }
    if (needed) ok = false;
  }
  template <typename T>
  void take(std::string_view key, T& v, bool needed) {
    take_decoded(key, v, needed, &Codec<T>::decode);
  }
  template <typename T, typename Coded>
  void take_coded(std::string_view key, T& v, bool needed, const Coded& coded) {
    take_decoded(key, v, needed, [&](const Value& x) { return coded.decode(x); });
  }
};

struct ReadOptions {
  // The number of fields named in the positional form's length message; 0: the table's.
  std::size_t count = 0;
  // Refuse keys the table does not name.
  bool deny_unknown = false;
};

// Reads record T into `out` (which holds the defaults of its defaulted fields). `name`
// names the record in messages ("expected struct {name}"). Rows as the writer writes
// them take the one-pass reader; every other form gets the general reader's rules and
// messages.
template <typename T, typename Fields>
Result<T> read_record_from(const Value& v, std::string_view name, Fields fields, T out, ReadOptions options = {}) {
  if (const Object* object = v.as_object()) {
    T canonical_out = out;
    CanonicalReader canonical{*object};
    fields(canonical_out, canonical);
    if (canonical.ok && canonical.at == object->size()) return canonical_out;
  }
  ObjectReader r(v, name, options.count);
  if (options.deny_unknown) r.deny_unknown_fields();
  FieldReader fr{r};
  fields(out, fr);
  return r.finish(std::move(out));
}

template <typename T, typename Fields>
Result<T> read_record(const Value& v, std::string_view name, Fields fields, ReadOptions options = {}) {
  return read_record_from<T>(v, name, fields, T{}, options);
}
template <typename T, typename Fields>
Result<T> read_record(const Value& v, std::string_view name, std::size_t count, Fields fields,
                      bool deny_unknown = false) {
  return read_record_from<T>(v, name, fields, T{}, ReadOptions{count, deny_unknown});
}

// ---------------------------------------------------------------------------------
// Reading straight from the bytes

template <typename T>
DRAVO_JSON_INLINE bool read_from(Cursor& c, T& out);

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// Optional values and lists are filled in place when what they hold can start empty.
template <typename T>
concept ReadInPlace =
    !(IsOptional<T>::value || IsVector<T>::value) || std::is_default_constructible_v<typename T::value_type>;

// A read_json(Cursor&, T&) hook found by argument-dependent lookup: records through their
// table, and enumerations and texts with a form of their own.
template <typename T>
concept HasFieldsReader = requires(Cursor& c, T& t) {
  { read_json(c, t) } -> std::same_as<bool>;
};

template <typename T, typename D>
bool read_through(Cursor& c, T& out, const D& decode) {
  Value v;
  if (!c.value(v)) return false;
  auto r = decode(v);
  if (!r) return false;
  out = std::move(*r);
  return true;
}

// A number or boolean taken as its tree decoder takes it; any other value (or one out
// of range) is left to that decoder, which names the fault.
template <typename T>
DRAVO_JSON_INLINE bool read_scalar(Cursor& c, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    return c.boolean(out);
  } else {
    Cursor::Number n;
    if (!c.number(n)) return false;
    if constexpr (std::is_floating_point_v<T>) {
      out = static_cast<T>(n.kind == Value::Kind::UInt  ? static_cast<double>(n.u)
                           : n.kind == Value::Kind::Int ? static_cast<double>(n.i)
                                                        : n.d);
      return true;
    } else if constexpr (std::is_unsigned_v<T>) {
      if (n.kind != Value::Kind::UInt || n.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(n.u);
      return true;
    } else {
      if (n.kind == Value::Kind::UInt) {
        if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(n.u);
        return true;
      }
      if (n.kind != Value::Kind::Int || n.i < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
      out = static_cast<T>(n.i);
      return true;
    }
  }
}
template <typename T>
concept Scalar = std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, float> ||
    (std::is_integral_v<T> && !std::is_same_v<T, char>);

template <typename C, typename M>
concept ReadsBytes = requires(const C& codec, Cursor& c, M& m) {
  { codec.read(c, m) } -> std::same_as<bool>;
};

// A codec field read from the cursor: through the codec's own read() when it has one,
// else through its tree decoder.
template <typename M, typename C>
DRAVO_JSON_INLINE bool read_coded(Cursor& c, M& out, const Coded<C>& coded) {
  if constexpr (ReadsBytes<C, M>) return coded.codec.read(c, out);
  else return read_through(c, out, [&](const Value& v) { return coded.decode(v); });
}
template <typename T, typename C>
DRAVO_JSON_INLINE bool read_coded(Cursor& c, std::optional<T>& out, const CodedOptional<T, C>& coded) {
  if constexpr (ReadsBytes<C, T> && std::is_default_constructible_v<T>) {
    if (c.peek() == 'n') {
      out.reset();
      return c.null();
    }
    return coded.codec.read(c, out.emplace());
  } else {
    return read_through(c, out, [&](const Value& v) { return coded.decode(v); });
  }
}
}  // namespace detail

// The one-pass reader of a record's members in declared order (see CanonicalReader);
// `ok` turns false at the first member it does not take.
struct StreamReader : InOrderFields<StreamReader> {
  Cursor& c;
  bool ok = true;
  bool pending = false;  // a member's key is read and not yet taken
  bool closed = false;   // the closing brace is read

  explicit StreamReader(Cursor& cursor) : c(cursor) {}

  DRAVO_JSON_INLINE bool ahead() {
    if (pending || closed) return true;
    const int r = c.next_member();
    if (r < 0) return ok = false;
    (r == 0 ? closed : pending) = true;
    return true;
  }
  template <typename T, typename R>
  DRAVO_JSON_INLINE void take_with(std::string_view key, T& v, bool needed, R&& read) {
    if (!ok) return;
    // The writer's order: the member asked for is the next one.
    if (!pending && !closed && c.member_named(key)) {
      if (!read(v)) ok = false;
      return;
    }
    if (seek(key, needed) && !read(v)) ok = false;
  }
  // A member not next in the writer's order (left out, or a text another writer wrote):
  // whether `key` is the next member, its key then taken; a needed one absent fails the
  // reader. Out of line, so each member's inlined step holds only the writer's form (the
  // records' readers compile in about two thirds of the time, and read as fast).
  __attribute__((noinline)) bool seek(std::string_view key, bool needed) {
    if (!ahead()) return false;
    if (pending && c.key_is(key)) {
      pending = false;
      return true;
    }
    if (needed) ok = false;
    return false;
  }
  template <typename T>
  DRAVO_JSON_INLINE void take(std::string_view key, T& v, bool needed) {
    take_with(
        key, v, needed, [this](T & m) __attribute__((always_inline)) { return read_from(c, m); });
  }
  template <typename T, typename Coded>
  DRAVO_JSON_INLINE void take_coded(std::string_view key, T& v, bool needed, const Coded& coded) {
    take_with(
        key, v, needed, [&](T & m) __attribute__((always_inline)) { return detail::read_coded(c, m, coded); });
  }

  // After the table: every member taken and the object closed.
  DRAVO_JSON_INLINE bool finish() { return ok && ahead() && closed; }
};

// The one-pass reader for a view that shows only some of a record's members: each text
// member (std::string or std::optional<std::string>) whose key is in `passed` is checked
// as StreamReader checks it and passed over, left empty. So a record reads here exactly
// when StreamReader reads it whole.
struct PassingReader : InOrderFields<PassingReader> {
  StreamReader s;
  std::span<const std::string_view> passed;

  PassingReader(Cursor& c, std::span<const std::string_view> keys) : s(c), passed(keys) {}

  template <typename T>
  DRAVO_JSON_INLINE void take(std::string_view key, T& v, bool needed) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
      if (is_passed(key)) {
        s.take_with(
            key, v, needed, [this](T&) __attribute__((always_inline)) {
              Cursor& c = s.c;
              const char next = c.peek();
              if constexpr (std::is_same_v<T, std::optional<std::string>>)
                if (next == 'n') return c.null();
              return next == '"' && c.skip();
            });
        return;
      }
    }
    s.take(key, v, needed);
  }
  template <typename T, typename Coded>
  DRAVO_JSON_INLINE void take_coded(std::string_view key, T& v, bool needed, const Coded& coded) {
    s.take_coded(key, v, needed, coded);
  }
  DRAVO_JSON_INLINE bool finish() { return s.finish(); }

 private:
  bool is_passed(std::string_view key) const {
    for (std::string_view k : passed)
      if (k == key) return true;
    return false;
  }
};

template <typename T, typename Fields>
DRAVO_JSON_INLINE bool read_fields(Cursor& c, T& out, Fields fields) {
  if (!c.begin_object()) return false;
  StreamReader s{c};
  fields(out, s);
  return s.finish();
}

// Reads a value of type T from the cursor: records through their table, texts, numbers,
// booleans, lists and optional values directly, anything else through its tree decoder.
template <typename T>
DRAVO_JSON_INLINE bool read_from(Cursor& c, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return c.string(out);
  } else if constexpr (detail::Scalar<T>) {
    return detail::read_scalar(c, out);
  } else if constexpr (!detail::ReadInPlace<T>) {
    return detail::read_through(c, out, &Codec<T>::decode);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (c.peek() == 'n') {
      out.reset();
      return c.null();
    }
    return read_from(c, out.emplace());
  } else if constexpr (detail::IsVector<T>::value) {
    if (!c.begin_array()) return false;
    out.clear();
    for (;;) {
      const int r = c.next_element();
      if (r < 0) return false;
      if (r == 0) return true;
      if (!read_from(c, out.emplace_back())) return false;
    }
  } else if constexpr (detail::IsPair<T>::value) {
    // A two-element array, as its tree decoder takes it.
    return c.begin_array() && c.next_element() == 1 && read_from(c, out.first) && c.next_element() == 1 &&
           read_from(c, out.second) && c.next_element() == 0;
  } else if constexpr (detail::HasFieldsReader<T>) {
    return read_json(c, out);
  } else {
    return detail::read_through(c, out, &Codec<T>::decode);
  }
}

// Decodes T from one JSON text: straight from the bytes when the text is in the form the
// writer gives it, else through the tree, with the tree reader's result or message.
template <typename T>
Result<T> from_text(std::string_view text) {
  {
    Cursor c(text);
    T out{};
    if (read_from(c, out) && c.at_end()) return out;
  }
  return from_str<T>(text);
}

// The same for a view of T that leaves out the text members named in `passed` (see
// PassingReader): a text in the writer's form reads without them; any other text, or
// a fault, goes whole through the tree, so the answer and its faults are those of
// from_text. The values passed over are empty only on the first path.
template <typename T, typename Fields>
Result<T> from_text_passing(std::string_view text, Fields fields, std::span<const std::string_view> passed) {
  {
    Cursor c(text);
    T out{};
    if (c.begin_object()) {
      PassingReader r(c, passed);
      fields(out, r);
      if (r.finish() && c.at_end()) return out;
    }
  }
  return from_str<T>(text);
}

// ---------------------------------------------------------------------------------
// Enumerations and variants

// A bare word of the list read from the cursor (any other form: false, for the tree
// reader, which also takes the one-key object form and names unknown words).
template <typename E>
bool read_word(Cursor& c, std::span<const Word<E>> words, E& out) {
  std::string_view word;
  if (!c.text(word)) return false;
  for (const auto& w : words) {
    if (w.word == word) {
      out = w.value;
      return true;
    }
  }
  return false;
}
template <typename E, std::size_t N>
bool read_word(Cursor& c, const Word<E> (&words)[N], E& out) {
  return read_word(c, std::span<const Word<E>>(words, N), out);
}

template <typename E, std::size_t N>
std::string_view word_of(const Word<E> (&words)[N], E e) {
  for (const auto& w : words)
    if (w.value == e) return w.word;
  return words[0].word;
}

// A variant written as a one-key object {"word": payload}, read from the cursor: open_variant
// reads up to the payload (the word is then the cursor's key()), close_variant the closing
// brace after it.
inline bool open_variant(Cursor& c) { return c.begin_object() && c.next_member() == 1; }
inline bool close_variant(Cursor& c) { return c.next_member() == 0; }

// A variant with data written as its bare word; `expected` is "struct variant" or
// "newtype variant".
inline Error data_variant_as_word(const VariantRef& ref, std::string_view expected = "struct variant") {
  return custom("invalid type: unit variant, expected " + std::string(expected), ref.word_end);
}

// The payload {"key": T} of a struct variant with one field.
template <typename T>
Result<T> one_field_payload(const VariantRef& ref, std::string_view variant, std::string_view key) {
  if (!ref.payload) return Err(data_variant_as_word(ref));
  ObjectReader r(*ref.payload, variant, 1);
  T out{};
  r.required(key, out);
  return r.finish(std::move(out));
}

template <typename T>
void write_one_field_variant(Writer& w, std::string_view word, std::string_view key, const T& v) {
  w.begin_object().key(word).begin_object().field(key, v).end_object().end_object();
}

}  // namespace dravo::json
