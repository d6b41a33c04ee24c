// The whitelist class: fixed phrases (titles, abbreviations, a few product names)
// rewritten wherever they occur, or only as a whole span ("doctor" gives "dr.",
// "r t x" gives "RTX"). Pure function over constant data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::whitelist {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::whitelist
