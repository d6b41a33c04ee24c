// Unicode helpers: character classes and full case mapping over ICU, and UTF-8
// decoding, validation, lossy repair and cutting on character boundaries.
//
// Malformed UTF-8 is decoded the way Rust's `String::from_utf8_lossy` does it: each
// maximal invalid subpart becomes one U+FFFD. Every function that takes text treats
// malformed input that way, so counts, cuts and iteration agree with the repaired text.
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravo::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Character classes, with the meanings of Rust's `char` methods.
bool is_white_space(char32_t c);   // White_Space property
bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_letter(char32_t c);        // general category L*
bool is_numeric(char32_t c);       // general category N* (Nd, Nl, No)
bool is_digit(char32_t c);         // general category Nd
bool is_alphanumeric(char32_t c);  // alphabetic or numeric
bool is_uppercase(char32_t c);     // Uppercase property
bool is_lowercase(char32_t c);     // Lowercase property

// `s` without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view s);

// Full case mapping in the root locale ("ß" → "SS", "İ" → "i̇", final sigma).
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// One decoded character: where it starts, how many bytes it spans, and its value
// (U+FFFD for a malformed subpart, which then spans the bytes it replaces).
struct Scalar {
  size_t offset;
  size_t length;
  char32_t value;
  bool valid;
};

// Decodes the character starting at byte `offset` (which must be < s.size()).
Scalar decode_at(std::string_view s, size_t offset);

// Iterates a string's characters in order: `for (Scalar c : scalars(s))`.
class ScalarRange {
 public:
  class iterator {
   public:
    using value_type = Scalar;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(std::string_view s, size_t offset);
    Scalar operator*() const { return current_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return offset_ == o.offset_; }

   private:
    std::string_view s_;
    size_t offset_ = 0;
    Scalar current_{};
  };
  explicit ScalarRange(std::string_view s) : s_(s) {}
  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

inline ScalarRange scalars(std::string_view s) { return ScalarRange(s); }

bool is_valid_utf8(std::string_view s);
// The text with every malformed subpart replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view s);

// Appends the UTF-8 form of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Number of characters (Unicode scalar values; each malformed subpart counts as one).
size_t char_count(std::string_view s);

// The longest prefix holding at most `max_chars` characters.
std::string_view truncate_chars(std::string_view s, size_t max_chars);
// The longest prefix of at most `max_bytes` bytes that does not split a character.
std::string_view truncate_bytes(std::string_view s, size_t max_bytes);

}  // namespace dravo::unicode
