// Text helpers the notes code shares: full lowercasing with a fast path for ASCII, and
// splitting at Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravo::meeting::notes {

// Full Unicode lowercasing; ASCII text is mapped without a round trip through ICU.
std::string lowercase(std::string_view text);
// The words between runs of Unicode white space; no empty word.
std::vector<std::string_view> white_space_words(std::string_view text);

}  // namespace dravo::meeting::notes
