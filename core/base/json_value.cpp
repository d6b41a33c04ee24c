// The JSON value tree and the error type.
#include <algorithm>
#include <cassert>

#include <fmt/format.h>

#include "core/base/json.h"

namespace dravo::json {

std::string Error::to_string() const {
  if (!position.known()) return message;
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

// Widening a float to double is exact, so nothing is lost by storing it that way. The mark tells
// the writer to go back to float width: 0.1f then prints as 0.1, not as 0.10000000149011612.
Value Value::f32(float f) {
  Value v(static_cast<double>(f));
  v.single_ = true;
  return v;
}

// Ends the lifetime of the string, array or object by hand, as the storage is shared between
// kinds. kind_ is left as it was, so the caller must set a new state before the value is used or
// destroyed again.
void Value::destroy_heavy() noexcept {
  switch (kind_) {
    case Kind::String: data_.s.~basic_string(); break;
    case Kind::Array: data_.a.~Array(); break;
    case Kind::Object: data_.o.~Object(); break;
    default: break;
  }
}

// The switch reads this value's own kind_, so it must already match the other's. Placement new
// builds into raw storage: a string or container still living there would never be destroyed.
void Value::copy_heavy(const Value& other) {
  switch (kind_) {
    case Kind::String: new (&data_.s) std::string(other.data_.s); break;
    case Kind::Array: new (&data_.a) Array(other.data_.a); break;
    case Kind::Object: new (&data_.o) Object(other.data_.o); break;
    default: break;
  }
}

std::optional<bool> Value::as_bool() const {
  if (kind_ == Kind::Bool) return data_.b;
  return std::nullopt;
}

// No conversion takes place: an Int gives nothing here, even when it is positive.
std::optional<uint64_t> Value::as_u64() const {
  if (kind_ == Kind::UInt) return data_.u;
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (kind_ == Kind::Int) return data_.i;
  // An unsigned number passes only up to 9223372036854775807; one more would not fit in int64_t
  // and gives nothing.
  if (kind_ == Kind::UInt && data_.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(data_.u);
  return std::nullopt;
}

// Each number kind converts, but integers beyond 2^53 may be rounded to the nearest double.
std::optional<double> Value::as_f64() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(data_.u);
    case Kind::Int: return static_cast<double>(data_.i);
    case Kind::Float: return data_.d;
    default: return std::nullopt;
  }
}

const std::string* Value::as_string() const { return kind_ == Kind::String ? &data_.s : nullptr; }
const Array* Value::as_array() const { return kind_ == Kind::Array ? &data_.a : nullptr; }
Array* Value::as_array() { return kind_ == Kind::Array ? &data_.a : nullptr; }
const Object* Value::as_object() const { return kind_ == Kind::Object ? &data_.o : nullptr; }
Object* Value::as_object() { return kind_ == Kind::Object ? &data_.o : nullptr; }

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (o == nullptr) return nullptr;
  // The search runs from the back, so with duplicate keys the last one wins.
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->find(key)); }

// The value must be an object. An existing key keeps its place in the order, and a new one goes to
// the end.
void Value::set(std::string key, Value value) {
  Object* o = as_object();
  assert(o != nullptr && "Value::set on a value that is not an object");
  auto first = std::find_if(o->begin(), o->end(), [&](const Member& m) { return m.key == key; });
  if (first == o->end()) {
    o->push_back(Member{std::move(key), std::move(value), {}});
    return;
  }
  first->value = std::move(value);
  // Later duplicates have to go, or find, which looks from the back, would still return an old
  // value.
  o->erase(std::remove_if(first + 1, o->end(), [&](const Member& m) { return m.key == key; }), o->end());
}

// Removes each member with this key, duplicates included, and tells whether there was one.
bool Value::erase(std::string_view key) {
  Object* o = as_object();
  if (o == nullptr) return false;
  auto n = o->size();
  o->erase(std::remove_if(o->begin(), o->end(), [&](const Member& m) { return m.key == key; }), o->end());
  return o->size() != n;
}

void Value::push_back(Value value) {
  Array* a = as_array();
  assert(a != nullptr && "Value::push_back on a value that is not an array");
  a->push_back(std::move(value));
}

std::size_t Value::size() const {
  if (const Array* a = as_array()) return a->size();
  if (const Object* o = as_object()) return o->size();
  return 0;
}

// Kinds must match before contents are compared, so UInt 1 equals neither Int 1 nor Float 1.0. The
// single-precision mark plays no part, and a NaN is not equal to itself.
bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return data_.b == other.data_.b;
    case Kind::UInt: return data_.u == other.data_.u;
    case Kind::Int: return data_.i == other.data_.i;
    case Kind::Float: return data_.d == other.data_.d;
    case Kind::String: return data_.s == other.data_.s;
    case Kind::Array: return data_.a == other.data_.a;
    case Kind::Object: return data_.o == other.data_.o;
  }
  return false;
}

}  // namespace dravo::json
