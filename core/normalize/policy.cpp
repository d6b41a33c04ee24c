/*
 * Writes an integer in decimal, placing the separator wherever the digits still to come are a
 * multiple of three.
 */
#include "core/normalize/policy.h"

namespace dravo::normalize {

std::string LocalePolicy::group(uint64_t value) const {
  const std::string digits = std::to_string(value);
  if (!group_separator) return digits;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // `i > 0` keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += *group_separator;
    out += digits[i];
  }
  return out;
}

}  // namespace dravo::normalize
