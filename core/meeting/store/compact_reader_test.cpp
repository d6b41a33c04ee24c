// The fixed-place reader's numbers against the rule they follow: up to 19 digits and no
// leading zero, ending at the first byte that is not a digit or at the end of the text.
#include "core/meeting/store/compact_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace dravo::meeting::codec {
namespace {

// The number at the start of `s` and its digits, one digit at a time; none when refused.
std::optional<std::pair<uint64_t, size_t>> by_rule(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0 || n > 19 || (n > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + n, v);
  return std::make_pair(v, n);
}

TEST(CompactReader, NumbersOfEveryLengthReadAsTheRuleReadsThem) {
  const std::string digits = "9876543210123456789098765";
  // The bytes around the digits ('/' and ':' border them), and with room for a whole
  // word after the number or not.
  const std::string stops[] = {"", ",", "}", "x", ".", "e", "-", "/", ":", " ", "\x80", "\""};
  for (char first : {'1', '9', '0', '5'})
    for (size_t len = 0; len < digits.size(); ++len)
      for (const std::string& stop : stops)
        for (const std::string& pad : {std::string(), std::string(9, '}')}) {
          const std::string text = std::string(1, first) + digits.substr(0, len) + stop + pad;
          CompactReader r(text);
          uint64_t got = 0;
          const bool taken = r.u64(got);
          const auto want = by_rule(text);
          ASSERT_EQ(taken, want.has_value()) << text;
          if (taken) {
            EXPECT_EQ(got, want->first) << text;
            EXPECT_EQ(r.left(), text.size() - want->second) << text;
          }
        }
  for (std::string_view text : {"0", "00", "01", "0,", "9999999999999999999", "10000000000000000000",
                                "18446744073709551615", "1000000000000000000", "12345678", "123456789}"}) {
    CompactReader r(text);
    uint64_t got = 0;
    const auto want = by_rule(text);
    ASSERT_EQ(r.u64(got), want.has_value()) << text;
    if (want) EXPECT_EQ(got, want->first) << text;
  }
}

TEST(CompactReader, ThirtyTwoBitNumbersRefuseWhatDoesNotFit) {
  for (auto [text, taken] :
       {std::pair<std::string_view, bool>{"4294967295", true}, {"4294967296", false}, {"0", true}, {"12", true}}) {
    CompactReader r(text);
    uint32_t got = 0;
    EXPECT_EQ(r.u32(got), taken) << text;
  }
}

}  // namespace
}  // namespace dravo::meeting::codec
