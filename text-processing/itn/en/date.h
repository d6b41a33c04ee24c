// The date class: spoken dates, quarters, decades, eras and years written as a person
// types them ("january fifth twenty twenty four" gives "january 5 2024", "nineteen
// nineties" gives "1990s"). Every pattern covers the whole span. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::date {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::date
