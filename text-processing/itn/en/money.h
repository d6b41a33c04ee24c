// The money class: US dollars and cents in their spoken shapes ("five dollars and three
// cents" gives "$5.03"), and won, yen and yuan with a scale word. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::money {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::money
