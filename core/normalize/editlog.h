// The edit log after clean-up: `reassert` finds every edit of the normaliser again in a
// language model's cleaned-up text, puts back edits the model turned into their spoken
// form, and reports the ones it cannot place. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/normalize/span.h"

namespace dravo::normalize {

struct Restored {
  std::string spoken;
  std::string written;
  std::string_view kind;
  SpanClass span_class = SpanClass::Cardinal;
  bool operator==(const Restored&) const = default;
};

struct Reasserted {
  std::string text;  // the repaired text
  std::vector<Restored> restored;
  std::vector<NormalizedSpan> unrestorable;  // copies of edits found neither way
  uint32_t intact = 0;                       // edits found unchanged
};

// Snippet edits are never put back.
Reasserted reassert(std::string_view cleaned, const std::vector<NormalizedSpan>& log);

// The first offset, at a character boundary, where `needle` stands on its own (no word
// character on either side, not followed by ".5"-like continuations) outside every
// claimed range; ASCII case is ignored when asked.
std::optional<size_t> find_standalone(std::string_view haystack, std::string_view needle,
                                      const std::vector<ByteRange>& claimed, bool ignore_case);

// ASCII letters and digits, Unicode alphabetic and numeric characters, and # $ % & + - /
// @ _ £ ¥ ° ₹ €.
bool is_word_char(char32_t c);

}  // namespace dravo::normalize
