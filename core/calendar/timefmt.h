// RFC 3339 / ISO 8601 times as the calendar providers write them, to and from Unix
// milliseconds (UTC). Times before 1970 or after year 9999 are not representable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::calendar::timefmt {

// "1970-01-01T00:00:01.5Z": the fraction only when not zero, without trailing zeros.
std::optional<std::string> format_utc(uint64_t ms);
// A full RFC 3339 date-time with "Z" or a numeric offset; digits past the millisecond dropped.
std::optional<uint64_t> parse_rfc3339(std::string_view text);
// "YYYY-MM-DD" as 00:00 UTC of that day.
std::optional<uint64_t> parse_date(std::string_view text);

}  // namespace dravo::calendar::timefmt
