// The measure class: a number and a unit phrase ("five kilometers per hour" gives
// "5 km/h", "twenty degrees celsius" gives "20 °C"). Pure function over constant data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::measure {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::measure
