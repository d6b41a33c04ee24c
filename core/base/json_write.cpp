// The streaming writer, compact and pretty.
#include <cassert>
#include <charconv>
#include <cmath>

#include "core/base/json.h"
#include "core/base/json_cursor.h"

namespace dravo::json {

namespace {

// Runs of bytes that need no escape are found eight bytes at a time, as the reader does.
void write_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  bool high = false;  // what the reader checks UTF-8 by; the writer takes the text as it is
  for (std::size_t i = 0;;) {
    // Gives the index of the next byte that needs an escape, or the size of the text when none is
    // left. Starting at the size, after an escaped last byte, appends an empty run and ends the
    // loop.
    const std::size_t end = detail::plain_run_end(s, i, high);
    out.append(s.data() + i, end - i);
    if (end == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[end]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    i = end + 1;
  }
  out += '"';
}

template <typename N>
void append_integer(std::string& out, N n) {
  // The longest 64-bit integers take 20 characters, such as -9223372036854775808, so to_chars
  // cannot run out of room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

Writer::Writer(WriteOptions options) : options_(options) { out_.reserve(256); }

// Runs before each value or opening bracket. Inside an object, key has already written the comma
// and the indent, so only the pending key is used up; inside an array both are written here. At
// the top level nothing is needed.
void Writer::before_value() {
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.object) {
    assert(key_pending_ && "json::Writer: a value inside an object needs a key first");
    key_pending_ = false;
    top.has_value = true;
    return;
  }
  if (top.has_value) out_ += ',';
  if (options_.style == Style::Pretty) {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
  }
  top.has_value = true;
}

void Writer::open(char c) {
  // The bracket is itself a value of the enclosing level, so that level must be updated before the
  // new one is pushed.
  before_value();
  out_ += c;
  stack_.push_back(Level{c == '{', false});
}

void Writer::close(char c) {
  assert(!stack_.empty() && stack_.back().object == (c == '}') && !key_pending_ && "json::Writer: unbalanced end");
  // Read before the pop. An empty container gets no line break, which keeps {} and [] on one line
  // in the pretty style.
  bool had = stack_.back().has_value;
  stack_.pop_back();
  if (had && options_.style == Style::Pretty) {
    out_ += '\n';
    // The level is already popped, so the closing bracket lines up with the line that opened it.
    out_.append(stack_.size() * 2, ' ');
  }
  out_ += c;
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  assert(!stack_.empty() && stack_.back().object && !key_pending_ && "json::Writer: key outside an object");
  Level& top = stack_.back();
  // has_value is set only once a member's value begins, so the first key gets no comma and each
  // later one does.
  if (top.has_value) out_ += ',';
  if (options_.style == Style::Pretty) {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
  }
  write_escaped(out_, k);
  out_ += options_.style == Style::Pretty ? ": " : ":";
  key_pending_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::value(uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::value(int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::value(double d) {
  // This check comes before before_value because null calls it too; doing both would use up the
  // key twice or add a second comma.
  if (!std::isfinite(d)) {
    // Only the first refused number is kept. A null is still written, so the brackets stay
    // balanced and the caller can go on; the fault comes out in finish.
    if (options_.non_finite == NonFinite::Refuse && !error_)
      error_ = Error{"cannot write a non-finite number (" + format_f64(d) + ")", {}};
    return null();
  }
  before_value();
  out_ += format_f64(d);
  return *this;
}

Writer& Writer::value(float f) {
  // The double overload holds the one rule for non-finite numbers, and widening keeps infinities
  // and NaN.
  if (!std::isfinite(f)) return value(static_cast<double>(f));
  before_value();
  out_ += format_f32(f);
  return *this;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  write_escaped(out_, s);
  return *this;
}

// Walks the tree by calling itself for elements and members, so the call depth follows the nesting
// of the value.
Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return value(*v.as_bool());
    case Value::Kind::UInt: return value(*v.as_u64());
    case Value::Kind::Int: return value(*v.as_i64());
    case Value::Kind::Float: {
      double d = *v.as_f64();
      // A marked number came from a float, so the cast back is exact and gives the short float
      // text.
      return v.is_f32() ? value(static_cast<float>(d)) : value(d);
    }
    case Value::Kind::String: return value(*v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const Value& e : *v.as_array()) value(e);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const Member& m : *v.as_object()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
  return *this;
}

// Callable only on an rvalue, since it moves the text or the error out of the writer. All brackets
// must be closed by then.
Result<std::string> Writer::finish() && {
  assert(stack_.empty() && "json::Writer: finish with open brackets");
  if (error_) return Err(std::move(*error_));
  return std::move(out_);
}

}  // namespace dravo::json
