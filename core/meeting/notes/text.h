// Text helpers the notes code shares: full lowercasing with a fast path for ASCII, and
// splitting at Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.h"

namespace dravo::meeting::notes {

// Calls `fn(scalar)` for each character in order; ASCII bytes skip the decoder.
template <typename F>
void each_scalar(std::string_view text, F&& fn) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      fn(unicode::Scalar{i, 1, char32_t(b), true});
      ++i;
    } else {
      const unicode::Scalar c = unicode::decode_at(text, i);
      fn(c);
      i += c.length;
    }
  }
}

// Unicode alphabetic or numeric; ASCII answered without ICU.
inline bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return unicode::is_alphanumeric(c);
}

// Characters of `text` (malformed subparts count one each).
inline size_t chars_in(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::char_count(text);
  return text.size();
}

// Full Unicode lowercasing; ASCII text is mapped without a round trip through ICU.
std::string lowercase(std::string_view text);
// The words between runs of Unicode white space; no empty word.
std::vector<std::string_view> white_space_words(std::string_view text);

}  // namespace dravo::meeting::notes
