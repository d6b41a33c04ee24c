// Typed decoding: messages, plain values, records and enumerations.
#include <algorithm>

#include <fmt/format.h>

#include "core/base/json.h"

namespace dravo::json {

namespace {

// Whether a code point is shown escaped when a string is quoted in a message:
// control characters and the invisible format characters.
bool shown_escaped(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// A string quoted for a message: "..." with \" \\ \n \r \t \0 and \u{..} escapes.
std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    const unsigned char* start = p;
    uint32_t cp = *p++;
    if (cp >= 0xC0) {  // strings in the tree are valid UTF-8
      int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : 1;
      // Keeps the payload bits of the lead byte: 0x1F for a two-byte form, 0x0F for three, 0x07
      // for four. The bytes C3 A9 give 3, then 3 << 6 | 0x29 = 0xE9.
      cp &= 0x3Fu >> extra;
      for (int k = 0; k < extra && p < e; ++k) cp = (cp << 6) | (*p++ & 0x3Fu);
    }
    switch (cp) {
      // `continue` resumes the while loop, so a character with a short escape does not also reach
      // the append below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_escaped(cp)) out += fmt::format("\\u{{{:x}}}", cp);
    else out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
  }
  out += '"';
  return out;
}

std::string list_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", *v.as_bool());
    case Value::Kind::UInt: return fmt::format("integer `{}`", *v.as_u64());
    case Value::Kind::Int: return fmt::format("integer `{}`", *v.as_i64());
    case Value::Kind::Float: return fmt::format("floating point `{}`", format_f64(*v.as_f64()));
    case Value::Kind::String: return "string " + quote_for_message(*v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  // Reached only when kind() matches no case above. A new kind needs its own case, or messages
  // would read "invalid type: , expected ...".
  return {};
}

// Containers are reported where they open, because their end may be far away; scalars where they
// end. So `300` gives column 3 and `[1]` gives column 0.
Position error_position(const Value& v) { return v.is_array() || v.is_object() ? v.begin() : v.end(); }

std::string one_of(std::span<const std::string_view> words) {
  switch (words.size()) {
    case 0: return "nothing";
    case 1: return fmt::format("`{}`", words[0]);
    case 2: return fmt::format("`{}` or `{}`", words[0], words[1]);
    default: return "one of " + list_words(words);
  }
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(found), expected), error_position(found)};
}

// For input of an acceptable kind whose content does not fit, such as 300 for a u8; invalid_type
// is for the wrong kind.
Error invalid_value(const Value& found, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(found), expected), error_position(found)};
}

Error invalid_length(std::size_t length, std::string_view expected, Position at) {
  return Error{fmt::format("invalid length {}, expected {}", length, expected), at};
}

Error missing_field(std::string_view key, Position at) { return Error{fmt::format("missing field `{}`", key), at}; }

Error duplicate_field(std::string_view key, Position at) { return Error{fmt::format("duplicate field `{}`", key), at}; }

Error unknown_field(std::string_view key, std::span<const std::string_view> expected, Position at) {
  // Handled before one_of(), which would turn an empty list into "expected nothing".
  if (expected.empty()) return Error{fmt::format("unknown field `{}`, there are no fields", key), at};
  return Error{fmt::format("unknown field `{}`, expected {}", key, one_of(expected)), at};
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> expected, Position at) {
  if (expected.empty()) return Error{fmt::format("unknown variant `{}`, there are no variants", word), at};
  return Error{fmt::format("unknown variant `{}`, expected {}", word, one_of(expected)), at};
}

Error custom(std::string message, Position at) { return Error{std::move(message), at}; }

namespace detail {

Result<bool> decode_bool(const Value& v) {
  if (auto b = v.as_bool()) return *b;
  return Err(invalid_type(v, "a boolean"));
}

Result<std::string> decode_string(const Value& v) {
  if (const std::string* s = v.as_string()) return *s;
  return Err(invalid_type(v, "a string"));
}

Result<uint64_t> decode_unsigned(const Value& v, uint64_t max, std::string_view name) {
  if (auto u = v.as_u64()) {
    if (*u > max) return Err(invalid_value(v, name));
    return *u;
  }
  // A negative number has no unsigned form but is still an integer, so -1 for a u32 is an invalid
  // value, not an invalid type.
  if (v.kind() == Value::Kind::Int) return Err(invalid_value(v, name));
  return Err(invalid_type(v, name));
}

Result<int64_t> decode_signed(const Value& v, int64_t min, int64_t max, std::string_view name) {
  if (v.is_integer()) {
    auto i = v.as_i64();
    // as_i64() is empty for integers above the int64_t range, such as 9223372036854775808, so that
    // is tested before `*i` is read.
    if (!i || *i < min || *i > max) return Err(invalid_value(v, name));
    return *i;
  }
  return Err(invalid_type(v, name));
}

Result<double> decode_float(const Value& v, std::string_view name) {
  if (auto d = v.as_f64()) return *d;
  return Err(invalid_type(v, name));
}

Result<const Array*> expect_array(const Value& v, std::string_view expected) {
  if (const Array* a = v.as_array()) return a;
  return Err(invalid_type(v, expected));
}

// Catches surplus elements only; an array that is too short passes here and has to be noticed by
// the caller while it reads elements.
Status check_no_extra(const Value& v, std::size_t used) {
  if (v.size() > used) return Err(invalid_length(v.size(), "fewer elements in array", v.end()));
  return {};
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

// Accepts both spellings of a variant without data: a bare word, where payload is nullptr, and
// {"word": null}.
Status expect_unit_payload(const VariantRef& ref) {
  if (ref.payload == nullptr || ref.payload->is_null()) return {};
  return Err(invalid_type(*ref.payload, "unit"));
}

}  // namespace detail

// ---------------------------------------------------------------------------------

ObjectReader::ObjectReader(const Value& v, std::string_view record_name, std::size_t field_count)
    : value_(v), record_(record_name), field_count_(field_count) {
  // object_ and array_ point into v, so v must outlive the reader. At most one of them is set;
  // with neither, the wrong-type error is filed at once and finish() returns it.
  if ((object_ = v.as_object()) != nullptr) {
    index_.reserve(object_->size());
    for (std::size_t i = 0; i < object_->size(); ++i) index_.emplace_back((*object_)[i].key, i);
    // Sorting by key, then by position, puts duplicates side by side with the earliest first,
    // which locate() relies on.
    std::sort(index_.begin(), index_.end());
    used_.assign(object_->size(), false);
  } else if ((array_ = v.as_array()) == nullptr) {
    record(0, invalid_type(v, "struct " + record_));
  }
}

// Files an error under its place in the input. last_error_ becomes the lowest-order error of the
// current field, not the newest: a fault at order 0 filed after a duplicate at order 1 takes over.
void ObjectReader::record(std::size_t order, Error e) {
  failed_last_ = true;
  errors_.push_back(Pending{order, e});
  std::size_t best = field_errors_begin_;
  for (std::size_t i = best + 1; i < errors_.size(); ++i)
    if (errors_[i].order < errors_[best].order) best = i;
  last_error_ = errors_[best].error;
}

Error ObjectReader::length_error(const Pending& p) const {
  // Without a declared field count, the number of fields asked for so far stands in. It grows with
  // each locate(), so finish() builds this message again once the count is final.
  std::size_t count = field_count_ != 0 ? field_count_ : asked_.size();
  return invalid_length(p.length, fmt::format("struct {} with {} elements", record_, count), p.error.position);
}

// Finds the value for the next field, or returns nullptr when there is none. A null result is a
// failure only if failed_last_ is set, and a duplicate sets failed_last_ while still returning the
// first value. In an array the field's position is the number of earlier calls, so the call order
// is part of the format.
const Value* ObjectReader::locate(std::string_view key, Presence presence) {
  failed_last_ = false;
  last_error_.reset();
  field_errors_begin_ = errors_.size();
  const std::size_t field_index = asked_.size();
  // asked_ holds views that finish() may still print, so the text of each key must live until
  // then.
  asked_.push_back(key);

  if (object_ != nullptr) {
    // Position 0 sorts before any other position for the same key, so the search lands on the
    // key's first occurrence.
    auto lo = std::lower_bound(index_.begin(), index_.end(), std::pair<std::string_view, std::size_t>(key, 0));
    if (lo == index_.end() || lo->first != key) {
      // Orders from object_->size() upward come after all members present. For {"model":5} the
      // missing `url` gets order 1 and loses to the type error at order 0.
      if (presence == Presence::Required) record(object_->size() + field_index, missing_field(key, value_.end()));
      return nullptr;
    }
    const std::size_t first = lo->second;
    // Marks the repeats as used too, or finish() could also report them as unknown fields.
    for (auto it = lo; it != index_.end() && it->first == key; ++it) used_[it->second] = true;
    if (auto next = lo + 1; next != index_.end() && next->first == key)
      record(next->second, duplicate_field(key, (*object_)[next->second].key_end));
    current_order_ = first;
    return &(*object_)[first].value;
  }
  if (array_ != nullptr) {
    if (field_index < array_->size()) {
      current_order_ = field_index;
      return &(*array_)[field_index];
    }
    // Unlike in an object, an absent optional field is an error in an array: it must be written as
    // null. Only defaulted fields may be cut off the end.
    if (presence != Presence::Defaulted) {
      record(field_index, length_error(Pending{field_index, Error{{}, value_.end()}, true, field_index}));
      // record() stores just the order and the error, so the length details are added to the new
      // entry afterwards; finish() needs them to rebuild the message.
      errors_.back().length_of_record = true;
      errors_.back().length = field_index;
    }
    return nullptr;
  }
  // Nothing is filed again, since the constructor did that; take_last_error() therefore returns an
  // empty optional in this case.
  failed_last_ = true;  // the record itself has the wrong type
  return nullptr;
}

// Hands over the current field's error and forgets all errors filed since its locate(), so
// finish() no longer fails because of them. Call it before the next field is read; errors of
// earlier fields stay.
std::optional<Error> ObjectReader::take_last_error() {
  std::optional<Error> e = std::move(last_error_);
  errors_.resize(field_errors_begin_);
  // Moving from an optional leaves it engaged, so it has to be cleared explicitly.
  last_error_.reset();
  failed_last_ = false;
  return e;
}

Status ObjectReader::finish() {
  if (array_ != nullptr && array_->size() > asked_.size()) {
    // SIZE_MAX puts this behind any other fault, so a bad element is reported before the surplus.
    record(SIZE_MAX, invalid_length(array_->size(), "fewer elements in array", value_.end()));
  }
  if (object_ != nullptr && deny_unknown_) {
    // Uses the member's position as order, so an unknown key competes with field errors by its
    // place in the text although it is found last.
    for (std::size_t i = 0; i < object_->size(); ++i)
      if (!used_[i]) record(i, unknown_field((*object_)[i].key, asked_, (*object_)[i].key_end));
  }
  field_errors_begin_ = errors_.size();
  if (errors_.empty()) return {};
  auto first = std::min_element(errors_.begin(), errors_.end(),
                                [](const Pending& a, const Pending& b) { return a.order < b.order; });
  if (first->length_of_record) return Err(length_error(*first));
  return Err(first->error);
}

// ---------------------------------------------------------------------------------

Result<VariantRef> read_variant(const Value& v) {
  if (const std::string* s = v.as_string()) return VariantRef{*s, nullptr, v.end()};
  if (const Object* o = v.as_object()) {
    // The key is the variant's word, so {} names none and two keys would be ambiguous. The payload
    // returned below points into v.
    if (o->size() != 1) return Err(invalid_value(v, "map with a single key"));
    const Member& m = o->front();
    return VariantRef{m.key, &m.value, m.key_end};
  }
  return Err(invalid_type(v, "string or map"));
}

}  // namespace dravo::json
