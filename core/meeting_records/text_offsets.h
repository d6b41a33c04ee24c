// Byte offsets and character counts in UTF-8 text, as the transcript's mappings use
// them. Internal to core/meeting.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/unicode.h"

namespace dravo::meeting::utf8 {

// `b` moved down to a character boundary (the length when at or past it).
inline size_t floor_boundary(std::string_view s, size_t b) {
  if (b >= s.size()) return s.size();
  return unicode::truncate_bytes(s, b).size();
}

// The first character boundary at or after `b`.
inline size_t ceil_boundary(std::string_view s, size_t b) {
  while (b < s.size() && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) ++b;
  return b < s.size() ? b : s.size();
}

inline bool is_boundary(std::string_view s, size_t b) { return b <= s.size() && floor_boundary(s, b) == b; }

// The number of characters before byte `b` (moved down to a boundary).
inline size_t chars_before(std::string_view s, size_t b) {
  return unicode::char_count(s.substr(0, floor_boundary(s, b)));
}

// The byte at which the `k`-th character starts; the length when there are fewer.
inline size_t byte_of_char(std::string_view s, size_t k) {
  size_t i = 0;
  for (unicode::Scalar c : unicode::scalars(s))
    if (i++ == k) return c.offset;
  return s.size();
}

}  // namespace dravo::meeting::utf8
