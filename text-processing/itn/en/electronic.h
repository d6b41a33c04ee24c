// The electronic-address class: e-mail addresses, web addresses and dotted domain names
// spoken word by word ("alpha dot beta at gamma dot delta" gives
// "alpha.beta@gamma.delta"). Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::electronic {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::electronic
