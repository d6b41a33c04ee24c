/*
 * Picks the ASCII or the Unicode lowercasing by looking at the bytes, and splits words through the
 * digit guard's splitter.
 */
#include "core/meeting/notes/text.h"

#include <algorithm>

#include "core/base/ascii.h"
#include "core/base/unicode.h"
#include "core/pipeline_runner/digit_guard.h"

namespace dravo::meeting::notes {

std::string lowercase(std::string_view text) {
  // In UTF-8 a byte from 0x80 up belongs to a non-ASCII character.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return unicode::to_lower(text);
  return ascii::lower(text);
}

std::vector<std::string_view> white_space_words(std::string_view text) {
  return pipeline_runner::split_white_space(text);
}

}  // namespace dravo::meeting::notes
