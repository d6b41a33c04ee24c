// The fraction class: "two thirds" gives "2/3", "one half" gives "1/2". Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::fraction {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::fraction
