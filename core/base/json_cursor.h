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
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace dravo::json {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // The next byte after white space, '\0' at the end of the text.
  char peek();

  // '{': the object's members follow. Then next_member() for each: 1 with the member's
  // key in key() (valid until the next key is read) and its value next, 0 after the
  // closing '}', -1 on a fault.
  bool begin_object();
  int next_member();
  std::string_view key() const { return key_; }

  // '[': the elements follow. Then next_element() for each: 1 with an element next, 0
  // after the closing ']', -1 on a fault.
  bool begin_array();
  int next_element();

  // One value of each kind; false (nothing consumed that matters) when the next value
  // has another kind or a fault.
  bool null();
  bool boolean(bool& out);
  // A number as parse() keeps it: kind UInt (u), Int (i, negative) or Float (d).
  struct Number {
    Value::Kind kind = Value::Kind::UInt;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
  };
  bool number(Number& out);
  bool string(std::string& out);
  // A string without copying it: `out` views the text's bytes, or (for a string with
  // escapes) the cursor's own copy, valid until the next call of text().
  bool text(std::string_view& out);
  // Any value, as a tree (without positions).
  bool value(Value& out);
  // Only white space is left.
  bool at_end();

  // The whole text as one value, with positions and the reader's messages (parse()).
  Result<Value> whole();

 private:
  Position pos_at(std::size_t j);
  bool fail_at(std::size_t j, const char* message);
  bool error(const char* message) { return fail_at(i_, message); }
  bool peek_error(const char* message);
  bool eof() const { return i_ >= s_.size(); }
  char peek_or_null() const { return eof() ? '\0' : s_[i_]; }
  void skip_ws();
  bool parse_value(Value& out);
  bool ident(const char* rest);
  int next_item(char close, bool first, const char* eof_message, const char* comma_message);
  bool parse_array(Value& out);
  bool parse_object(Value& out);
  bool parse_string(std::string& out);
  bool parse_string_view(std::string_view& view, std::string& scratch);
  bool parse_escape(std::string& out);
  bool hex4(uint32_t& n);
  bool parse_unicode_escape(std::string& out);
  bool parse_number(bool positive, std::size_t start, Number& out);
  bool parse_number_value(bool positive, std::size_t start, Value& out);
  bool open(char c);
  int step(char close, bool& first);

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 128;  // the 128th nested bracket is refused
  bool positions_ = false;
  std::optional<Error> error_;
  // pos_at's cache: every newline before tracked_ is counted.
  std::size_t tracked_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  // The open brackets of the stepped form: whether the next item is the first.
  std::string firsts_;
  std::string_view key_;     // the text's bytes, or key_scratch_ for a key with escapes
  std::string key_scratch_;
  std::string text_scratch_;
};

}  // namespace dravo::json
