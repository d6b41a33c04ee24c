// The spoken number vocabulary of English: cardinal and ordinal words with their values,
// and the digit words. Tables are built once on first use and read-only afterwards, so
// every lookup is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text-processing/text.h"

namespace dravo::text_processing::itn::en {

// "o", "oh" and "zero" give '0'; "one" to "nine" give '1' to '9'.
std::optional<char> digit_char(std::string_view word);

// CARDINAL_ONES: "zero" to "nineteen".
std::optional<std::int64_t> cardinal_one(std::string_view word);
// CARDINAL_TENS: "twenty" to "ninety".
std::optional<std::int64_t> cardinal_ten(std::string_view word);
// CARDINAL_SCALES: "hundred" to "sextillion", "lakh", "crore".
std::optional<Int128> cardinal_scale(std::string_view word);
// True for every word of CARDINAL_SCALES.
bool is_scale_word(std::string_view word);

struct OrdinalWord {
  std::int64_t value;
  bool scale;  // from ORDINAL_SCALES ("hundredth"...)
};
// ORDINAL_ONES, then ORDINAL_TENS, then ORDINAL_SCALES.
std::optional<OrdinalWord> ordinal_word(std::string_view word);

// "twenty" to "ninety".
bool is_tens_word(std::string_view word);
// "ten" to "nineteen".
bool is_teen_word(std::string_view word);

}  // namespace dravo::text_processing::itn::en
