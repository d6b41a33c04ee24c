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

Value Value::f32(float f) {
  Value v(static_cast<double>(f));
  v.single_ = true;
  return v;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const {
  if (const uint64_t* u = std::get_if<uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (const int64_t* i = std::get_if<int64_t>(&data_)) return *i;
  if (const uint64_t* u = std::get_if<uint64_t>(&data_)) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(std::get<uint64_t>(data_));
    case Kind::Int: return static_cast<double>(std::get<int64_t>(data_));
    case Kind::Float: return std::get<double>(data_);
    default: return std::nullopt;
  }
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&data_); }
const Array* Value::as_array() const { return std::get_if<Array>(&data_); }
Array* Value::as_array() { return std::get_if<Array>(&data_); }
const Object* Value::as_object() const { return std::get_if<Object>(&data_); }
Object* Value::as_object() { return std::get_if<Object>(&data_); }

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (o == nullptr) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->find(key)); }

void Value::set(std::string key, Value value) {
  Object* o = as_object();
  assert(o != nullptr && "Value::set on a value that is not an object");
  auto first = std::find_if(o->begin(), o->end(), [&](const Member& m) { return m.key == key; });
  if (first == o->end()) {
    o->push_back(Member{std::move(key), std::move(value), {}});
    return;
  }
  first->value = std::move(value);
  o->erase(std::remove_if(first + 1, o->end(), [&](const Member& m) { return m.key == key; }), o->end());
}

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

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

}  // namespace dravo::json
