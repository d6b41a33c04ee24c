// The ordinal class: "twenty first" gives "21st". Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::ordinal {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::ordinal
