#include "core/meeting/notes/text.h"

#include <algorithm>

#include "core/base/unicode.h"

namespace dravo::meeting::notes {

std::string lowercase(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return unicode::to_lower(text);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  each_scalar(text, [&](unicode::Scalar c) {
    const bool space = c.value < 0x80 ? (c.value == ' ' || (c.value >= 0x09 && c.value <= 0x0D))
                                      : unicode::is_white_space(c.value);
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, c.offset - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = c.offset;
    }
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace dravo::meeting::notes
