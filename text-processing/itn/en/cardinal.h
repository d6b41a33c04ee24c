// Spoken cardinals: the one reader of spoken cardinal words that every number-bearing
// class uses, and the cardinal class (the last one the entry tries). Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::cardinal {

// The value of spoken cardinal words ("two million three hundred thousand" gives
// 2300000, "oh five" gives 5), or nothing when the text is not a spoken cardinal or its
// value leaves the signed 128-bit range.
std::optional<Int128> words_to_number(std::string_view text);

// words_to_number narrowed to a signed 64-bit integer, as the classes that format 64-bit
// values read numbers; nothing when the value does not fit.
std::optional<std::int64_t> words_to_i64(std::string_view text);

// The cardinal class: "minus five" gives "-5"; "zero" stays a word.
std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::cardinal
