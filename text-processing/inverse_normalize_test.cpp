/*
 * Checks the whole normaliser through its public entry, then the user rules both in sequence and
 * under concurrent replacement. The rule tests change the process-wide list, so each one empties
 * it before it ends.
 */
#include "text-processing/inverse_normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text-processing/custom_rules.h"
#include "text-processing/text.h"

namespace dravo::text_processing {
namespace {

// The rows pin down which class claims a span. "eleven thirty" has the shape of a bare year and
// gives 1130, while "ten" cannot start one, so "ten thirty" ends up as the cardinal sum 10 + 30 =
// 40.
TEST(InverseNormalize, OffersTheSpanToTheClassesInOrder) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\xE2\x80\x83 ", ""},
      {"  period  ", "."},
      {"  hello world  ", "hello world"},
      {"second", "2nd"},
      {"doctor", "dr."},
      {"exclamation point", "!"},
      {"b twelve", "b12"},
      {"twenty five thousand", "25 thousand"},
      {"twenty five dollars", "$25"},
      {"three quarters", "3/4"},
      // the telephone class reads it as a code before the fraction class sees it
      {"one and a half", "1 and a half"},
      {"quarter past three", "03:15"},
      {"january fifth", "january 5"},
      {"five million dollars", "$5 million"},
      {"five kilometers", "5 km"},
      {"three point one four", "3.14"},
      {"five five five one two three four", "555-1234"},
      {"alpha at gamma dot delta", "alpha@gamma.delta"},
      {"twenty one", "21"},
      {"nineteen eighty four", "1984"},
      {"eleven thirty", "1130"},
      {"ten thirty", "40"},
      {"twenty twenty", "40"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inverse_normalize(c.input), c.expected) << c.input;
  }
}

TEST(InverseNormalize, SecondAsWordKeepsTheLoneWord) {
  EXPECT_EQ(inverse_normalize("second", true), "second");
  EXPECT_EQ(inverse_normalize("SECOND", true), "SECOND");
  EXPECT_EQ(inverse_normalize(" Second ", true), "Second");
  // "twenty second" is more than the lone word, so the flag does not apply and the ordinal reading
  // stays.
  EXPECT_EQ(inverse_normalize("twenty second", true), "22nd");
}

TEST(InverseNormalize, IllFormedInputGivesValidText) {
  // Neither byte is valid here: 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte but
  // a space follows. Each becomes its own U+FFFD.
  const std::string out = inverse_normalize("five \xFF\xC3 dollars");
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_EQ(out, "five \xEF\xBF\xBD\xEF\xBF\xBD dollars");
}

TEST(CustomRules, LookupIsLowercasedAndTrimmedAndFirstMatchWins) {
  EXPECT_EQ(custom_rules::parse("my code"), std::nullopt);
  EXPECT_EQ(inverse_normalize("  My Code  "), "My Code");
  custom_rules::replace_all({{"my code", "XYZ-12"}, {"my code", "second rule"}});
  EXPECT_EQ(inverse_normalize("  My Code  "), "XYZ-12");
  // Trimming touches the ends only, so two inner spaces do not match the rule's single one.
  EXPECT_EQ(custom_rules::parse("my  code"), std::nullopt);
  custom_rules::replace_all({});
  EXPECT_EQ(inverse_normalize("My Code"), "My Code");
}

TEST(CustomRules, LookupsRunConcurrentlyWithReplacement) {
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        const std::string out = inverse_normalize("my code");
        // A reader may see the list before or after a replacement, but no third result is
        // possible.
        EXPECT_TRUE(out == "my code" || out == "XYZ-12") << out;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    custom_rules::replace_all(i % 2 == 0 ? std::vector<custom_rules::CustomRule>{{"my code", "XYZ-12"}}
                                         : std::vector<custom_rules::CustomRule>{});
  }
  // Joining comes before the vector goes out of scope, because destroying a joinable std::thread
  // terminates the program.
  for (auto& reader : readers) reader.join();
  custom_rules::replace_all({});
}

}  // namespace
}  // namespace dravo::text_processing
