// Building blocks shared by the meeting store's row codecs: one field list per record
// drives both its writer and its reader, and the small helpers of externally tagged
// enumerations. Internal to core/meeting.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/json.h"
#include "core/meeting/store_error.h"

// Defines the codec of an enumeration without payloads from its word list. Used inside
// an anonymous namespace of the enclosing namespace, which it leaves and re-enters.
#define DRAVO_UNIT_ENUM(E, ...)                                                                      \
  constexpr json::Word<E> k##E##Words[] = {__VA_ARGS__};                                             \
  }                                                                                                  \
  json::Result<E> decode_json(const json::Value& v, json::Tag<E>) { return json::decode_unit_enum(v, k##E##Words); } \
  void encode_json(json::Writer& w, const E& e) { w.value(::dravo::meeting::codec::word_of(k##E##Words, e)); } \
  namespace {

// Defines the codec hooks of record T from its field list; `read_record` and
// `write_record` must be in scope.
#define DRAVO_RECORD_CODEC(T, NAME, COUNT, FIELDS)                  \
  json::Result<T> decode_json(const json::Value& v, json::Tag<T>) { \
    return read_record<T>(v, NAME, COUNT, FIELDS);                  \
  }                                                                 \
  void encode_json(json::Writer& w, const T& value) { write_record(w, value, FIELDS); }

namespace dravo::meeting::codec {

// A field list is a callable `(record, f)` that calls f.required / f.optional /
// f.defaulted for each field in declared order.
struct FieldWriter {
  json::Writer& w;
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
  // A flag written only when set, read as false when absent.
  void flag(std::string_view key, const bool& v) {
    if (v) w.field(key, v);
  }
  // An optional value whose key is written only when it holds one.
  template <typename T>
  void left_out(std::string_view key, const std::optional<T>& v) {
    w.field_if(key, v);
  }
};

struct FieldReader {
  json::ObjectReader& r;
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
};

template <typename T, typename Fields>
void write_record(json::Writer& w, const T& value, Fields fields) {
  w.begin_object();
  FieldWriter fw{w};
  fields(value, fw);
  w.end_object();
}

// Reads a row written in its canonical form (an object holding the fields in declared
// order, absent optional ones left out, nothing else) in one pass over its members.
// Any other form, or any field that does not decode, is left to the general reader.
struct CanonicalReader {
  const json::Object& members;
  size_t at = 0;
  bool ok = true;

  template <typename T>
  void take(std::string_view key, T& v, bool needed) {
    if (!ok) return;
    if (at < members.size() && members[at].key == key) {
      auto r = json::Codec<T>::decode(members[at].value);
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
  void required(std::string_view key, T& v) {
    take(key, v, true);
  }
  template <typename T>
  void optional(std::string_view key, std::optional<T>& v) {
    v.reset();
    take(key, v, false);
  }
  template <typename T>
  void defaulted(std::string_view key, T& v) {
    take(key, v, false);
  }
  void flag(std::string_view key, bool& v) { take(key, v, false); }
  template <typename T>
  void left_out(std::string_view key, std::optional<T>& v) {
    optional(key, v);
  }
};

// `name` names the record in messages ("expected struct {name}"); `count` is its
// number of fields (for the positional form's length message). Rows as the store
// writes them take the one-pass reader; every other form gets the general reader's
// rules and messages.
template <typename T, typename Fields>
json::Result<T> read_record(const json::Value& v, std::string_view name, size_t count, Fields fields,
                            bool deny_unknown = false) {
  if (const json::Object* object = v.as_object()) {
    T out{};
    CanonicalReader canonical{*object};
    fields(out, canonical);
    if (canonical.ok && canonical.at == object->size()) return out;
  }
  json::ObjectReader r(v, name, count);
  if (deny_unknown) r.deny_unknown_fields();
  T out{};
  FieldReader fr{r};
  fields(out, fr);
  return r.finish(std::move(out));
}

template <typename E, size_t N>
std::string_view word_of(const json::Word<E> (&words)[N], E e) {
  for (const auto& w : words)
    if (w.value == e) return w.word;
  return words[0].word;
}

// A variant with data written as its bare word; `expected` is "struct variant" or
// "newtype variant".
inline json::Error data_variant_as_word(const json::VariantRef& ref, std::string_view expected = "struct variant") {
  return json::custom("invalid type: unit variant, expected " + std::string(expected), ref.word_end);
}

// The payload {"key": T} of a struct variant with one field.
template <typename T>
json::Result<T> one_field_payload(const json::VariantRef& ref, std::string_view variant, std::string_view key) {
  if (!ref.payload) return Err(data_variant_as_word(ref));
  json::ObjectReader r(*ref.payload, variant, 1);
  T out{};
  r.required(key, out);
  return r.finish(std::move(out));
}

template <typename T>
void write_one_field_variant(json::Writer& w, std::string_view word, std::string_view key, const T& v) {
  w.begin_object().key(word).begin_object().field(key, v).end_object().end_object();
}

// A row's compact JSON bytes; a writer failure is the store's `Row` error.
template <typename T>
MeetingResult<std::string> encode_row_of(const T& row) {
  auto text = json::write(row, json::WriteOptions{json::Style::Compact, json::NonFinite::Refuse});
  if (!text) return Err(MeetingStoreError::row(text.error().to_string()));
  return std::move(*text);
}

// A row read from its bytes; a reader failure is the store's `Row` error.
template <typename T>
MeetingResult<T> decode_row_of(std::string_view bytes) {
  auto r = json::from_str<T>(bytes);
  if (!r) return Err(MeetingStoreError::row(r.error().to_string()));
  return std::move(*r);
}

}  // namespace dravo::meeting::codec
