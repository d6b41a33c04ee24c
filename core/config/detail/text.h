// Small text helpers private to the settings code.
#pragma once

#include <string_view>

#include "core/base/unicode.h"

namespace dravo::config::detail {

// Removes Unicode white space (the White_Space property) from both ends.
inline std::string_view trim(std::string_view s) {
  size_t begin = 0;
  size_t end = 0;
  bool seen = false;
  for (unicode::Scalar c : unicode::scalars(s)) {
    if (unicode::is_white_space(c.value)) continue;
    if (!seen) begin = c.offset;
    seen = true;
    end = c.offset + c.length;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view();
}

}  // namespace dravo::config::detail
