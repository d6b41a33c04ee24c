// Number, time and address formatting rules of the normaliser. A plain value; the
// application always uses `LocalePolicy::application()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dravo::normalize {

struct LocalePolicy {
  // Cardinals, durations and measures at or above this are grouped (money always is).
  uint64_t group_threshold = 10000;
  char digit_group_joiner = '-';              // between groups of spoken digit runs
  std::optional<char> group_separator = ',';  // thousands separator; none = no separators
  bool percent_space = false;                 // "50 %" instead of "50%"
  bool decimal_leading_zero = true;           // "0.5" instead of ".5"
  bool pad_hour = false;                      // "03:30" for times without a 24-hour mark
  bool pad_military_hour = true;              // "09:00"
  bool uppercase_meridiem = true;             // "PM" instead of "pm"
  bool email_without_cue = false;             // e-mail addresses need a cue word before them
  bool keep_unit_words = false;               // measures keep unit words instead of symbols

  // The policy the application always builds.
  static LocalePolicy application() { return LocalePolicy{}; }

  // The decimal digits of `value` with `group_separator` between groups of three
  // (1234567 → "1,234,567"); plain digits without a separator.
  std::string group(uint64_t value) const;

  bool operator==(const LocalePolicy&) const = default;
};

}  // namespace dravo::normalize
