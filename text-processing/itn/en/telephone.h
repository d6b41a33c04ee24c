// The telephone class: digit sequences spoken word by word, written by their count
// ("five five five one two three four" gives "555-1234"), with a spoken country code,
// dotted digit groups, social security numbers and short alphanumeric codes
// ("r t x three zero nine zero" gives "RTX 3090"). Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::telephone {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::telephone
