/*
 * Folds both whole names before comparing, so "TAG" equals "tag", not " tag".
 */
#include "core/meeting/store/filing_names.h"

#include "core/base/unicode.h"

namespace dravo::meeting::filing {

bool same_name(std::string_view a, std::string_view b) { return unicode::to_lower(a) == unicode::to_lower(b); }

}  // namespace dravo::meeting::filing
