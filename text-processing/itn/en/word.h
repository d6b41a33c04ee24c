// The word class: letters followed by a number ("b twelve" gives "b12"), and a number
// followed by one punctuation mark ("twenty five." gives "25 ."). Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::word {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::word
