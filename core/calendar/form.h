// application/x-www-form-urlencoded bodies and queries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::calendar::form {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Names and values percent-encoded (space as "+"), joined with "=" and "&" in order.
std::string encode(const Pairs& pairs);
// One name or value decoded: "+" is a space, percent escapes decoded, invalid UTF-8 repaired.
std::string decode_component(std::string_view s);
// Pieces split at "&" (empty ones skipped) and at each piece's first "=".
Pairs decode(std::string_view query);

}  // namespace dravo::calendar::form

namespace dravo::calendar::form {
// One path segment percent-encoded: only unreserved characters stay as they are.
std::string path_segment(std::string_view s);
}  // namespace dravo::calendar::form
