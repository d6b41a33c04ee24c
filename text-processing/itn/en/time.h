// The time class: spoken clock times written as two-digit hours and minutes with the
// spoken day period and time zone ("half past seven p m" gives "07:30 p.m."). It writes
// what was said: no 12/24-hour conversion. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::time {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::time
