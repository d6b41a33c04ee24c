// The decimal class: "three point one four" gives "3.14", a number before a scale word
// keeps the word ("one point five million" gives "1.5 million"). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::decimal {

std::optional<std::string> parse(std::string_view text);

// Reads a lower-case "point" number: "minus point five" gives "-.5".
std::optional<std::string> parse_point_decimal(std::string_view lower);

}  // namespace dravo::text_processing::itn::en::decimal
