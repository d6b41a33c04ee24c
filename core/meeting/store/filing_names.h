// How two filing names (projects, tags) compare; below the filing rules (filing.h) and
// the queries over filed meetings (query.h), which both compare names this way.
#pragma once

#include <string_view>

namespace dravo::meeting::filing {

// Lower-case forms equal (Unicode full case mapping); nothing is trimmed.
bool same_name(std::string_view a, std::string_view b);

}  // namespace dravo::meeting::filing
