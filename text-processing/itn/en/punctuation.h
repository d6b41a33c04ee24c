// The punctuation class: a span that names a punctuation mark becomes the mark
// ("exclamation point" gives "!"). Pure function over constant data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::text_processing::itn::en::punctuation {

std::optional<std::string> parse(std::string_view text);

}  // namespace dravo::text_processing::itn::en::punctuation
