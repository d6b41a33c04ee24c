/*
 * Pins down how spoken numbers are read and written, from the shared reader
 * cardinal::words_to_number up to the cardinal, ordinal, decimal and fraction classes. The reader
 * is tested directly on its 128-bit values, with two tests for its rules and its range. The class
 * tests run tables of input and expected text through expect_cases, where kDeclined marks input
 * that must give no result. The ordinal class is built on the reader, so a change to the reader
 * can move results in that table too.
 */
#include <gtest/gtest.h>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/class_cases.h"
#include "text-processing/itn/en/decimal.h"
#include "text-processing/itn/en/fraction.h"
#include "text-processing/itn/en/ordinal.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en {
namespace {

using testing::expect_cases;
using testing::kDeclined;

// Covers the reader's less obvious rules. Single digits in a row are strung together, so "one two
// three" is 123, but larger words are added up: "nineteen eighty four" is 19 + 80 + 4 = 103. After
// "nineteen hundred" a following "thousand" is added and not multiplied, which gives 2900. One
// unknown word makes the whole text unreadable.
TEST(WordsToNumber, ReadsSpokenCardinals) {
  struct Case {
    const char* input;
    // An empty optional and zero are different answers: "zero" reads as 0, while "", "and" and a
    // lone "oh" are not numbers.
    std::optional<Int128> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"a", std::nullopt},
      {"and", std::nullopt},
      {"a and", std::nullopt},
      {"zero", 0},
      {"hundred", 100},
      {"oh", std::nullopt},
      {"five", 5},
      {"oh five", 5},
      {"one two three", 123},
      {"zero zero seven", 7},
      {"nineteen hundred", 1900},
      {"twenty hundred", 2000},
      {"nineteen hundred oh five", 1905},
      {"nineteen hundred thousand", 2900},
      {"twenty one twenty", 41},
      {"one hundred and five", 105},
      {"a thousand", 1000},
      {"two million three hundred thousand", 2300000},
      {"nineteen eighty four", 103},
      {"twelve crore", 120000000},
      {"three lakh", 300000},
      {"thousand thousand", 2000},
      {"Two Hundred", 200},
      {"five apples", std::nullopt},
      {"nineteen hundred apples", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the input into the check names the failing case, which the loop would otherwise
    // hide.
    EXPECT_EQ(cardinal::words_to_number(c.input), c.expected) << c.input;
  }
}

// Overflow must end in an empty result and not in a wrapped number. The two ways to get there are
// tested apart: stringing digits together and multiplying by scale words.
TEST(WordsToNumber, DeclinesPastTheSigned128BitRange) {
  // 39 digits still fit (i128 max is about 1.7e38); 40 nines do not.
  EXPECT_TRUE(
      cardinal::words_to_number("one two three four five six seven eight nine one two three four five six seven eight "
                                "nine one two three four five six seven eight nine one two three four five six seven "
                                "eight nine one two three"));
  // The name means forty times the word "nine", not the number forty-nine.
  std::string forty_nines;
  for (int i = 0; i < 40; ++i) forty_nines += "nine ";
  EXPECT_EQ(cardinal::words_to_number(forty_nines), std::nullopt);
  // Each "hundred" multiplies the current group: 9 x 100^18 fits, 9 x 100^20 does not.
  std::string hundreds = "nine";
  for (int i = 0; i < 18; ++i) hundreds += " hundred";
  // The value has 37 digits, too many for a standard integer literal, so it is compared as decimal
  // text: 9 x 100^18 is a 9 and 36 zeros.
  EXPECT_EQ(to_decimal(*cardinal::words_to_number(hundreds)), "9" + std::string(36, '0'));
  // The string now holds twenty times "hundred", which would be 9 x 10^40.
  hundreds += " hundred hundred";
  EXPECT_EQ(cardinal::words_to_number(hundreds), std::nullopt);
}

// Casing decides the result here: "twelve" becomes "12", but a lone "Twelve" stays as written, and
// "zero" stays a word in either casing. A sign word must stand apart from the number, so
// "minusfive" is refused. Blanks around the text are ignored. The last case adds two sextillions
// to 2 x 10^21, which shows that the class works past 64 bits.
TEST(CardinalClass, WritesCardinals) {
  expect_cases(cardinal::parse, {
                                    {"zero", "zero"},
                                    {"Zero", "Zero"},
                                    {"Twelve", "Twelve"},
                                    {"twelve", "12"},
                                    {"Twelve apostles", kDeclined},
                                    {"minus five", "-5"},
                                    {"negative twenty", "-20"},
                                    {"minusfive", kDeclined},
                                    {"  one hundred and five ", "105"},
                                    {"hello", kDeclined},
                                    {"sextillion sextillion", "2000000000000000000000"},
                                });
}

// The refusals fall into two groups. In "twenty twentieth" and "twenty one first" the leading
// number already fills the digits that the ordinal needs. The two huge cases fail at different
// steps: 9 x 10^18 still fits 64 bits and overflows when multiplied by a billion, while 9 x 10^23
// is already too large before "first" is added.
TEST(OrdinalClass, WritesOrdinals) {
  expect_cases(ordinal::parse, {
                                   {"second", "2nd"},
                                   {"one hundred and first", "101st"},
                                   {"twelfth", "12th"},
                                   {"eleventh", "11th"},
                                   {"one hundred eleventh", "111th"},
                                   {"hundredth", "100th"},
                                   {"two hundredth", "200th"},
                                   {"twenty first", "21st"},
                                   {"twenty second", "22nd"},
                                   {"twenty third", "23rd"},
                                   {"one hundred twentieth", "120th"},
                                   {"twenty twentieth", kDeclined},
                                   {"twenty one first", kDeclined},
                                   {"zeroth", "0th"},
                                   {"Fifth", "5th"},
                                   {"", kDeclined},
                                   {"five", kDeclined},
                                   {"apple first", kDeclined},
                                   // past the signed 64-bit range: declined, never wrapped
                                   {"nine quintillion billionth", kDeclined},
                                   {"nine hundred sextillion first", kDeclined},
                               });
}

// A plain number such as "five" is refused, because this class needs a "point" or a scale word.
// Scale words stay words and keep their casing. After the point each number word is written out in
// turn, so "twenty five" gives 20 and then 5, hence ".205". With nothing before the point no zero
// is put in front.
TEST(DecimalClass, WritesDecimalsAndScaledNumbers) {
  expect_cases(decimal::parse, {
                                   {"five", kDeclined},
                                   {"point", kDeclined},
                                   {"million", kDeclined},
                                   {"three point one four", "3.14"},
                                   {"negative point five", "-.5"},
                                   {"minus point five", "-.5"},
                                   {"point five", ".5"},
                                   {"point twenty five", ".205"},
                                   {"one point five million", "1.5 million"},
                                   {"twenty five thousand", "25 thousand"},
                                   {"five Million", "5 Million"},
                                   {"two trillion", "2 trillion"},
                                   {"three billion", "3 billion"},
                                   {"one point apple", kDeclined},
                                   {"apple point five", kDeclined},
                                   {"one point", kDeclined},
                               });
}

// The numerator must be a spoken number, so "half" and "a half" are refused, and so is a numerator
// of zero. Apart from "half" and "quarter" the denominator must be plural: "one thirds" passes
// while "two third" and "one hundredth" do not. Fractions are not reduced or split, so "five
// hundredths" stays "5/100" and "three halves" stays "3/2".
TEST(FractionClass, WritesFractions) {
  expect_cases(fraction::parse, {
                                    {"two thirds", "2/3"},
                                    {"one half", "1/2"},
                                    {"three quarters", "3/4"},
                                    {"one quarter", "1/4"},
                                    {"three halves", "3/2"},
                                    {"five hundredths", "5/100"},
                                    {"a half", kDeclined},
                                    {"one and a half", "1/2"},
                                    {"two third", kDeclined},
                                    {"one hundredth", kDeclined},
                                    {"one thirds", "1/3"},
                                    {"zero thirds", kDeclined},
                                    {"one first", kDeclined},
                                    {"two seconds", kDeclined},
                                    {"half", kDeclined},
                                    {"seven millionths", "7/1000000"},
                                });
}

}  // namespace
}  // namespace dravo::text_processing::itn::en
