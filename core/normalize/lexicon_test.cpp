/*
 * Checks the lexicon by example: number words, ordinals, years, word lists, units and currencies,
 * with refused phrases beside accepted ones. Phrases are written as one string and cut by `split`
 * into the word list the phrase functions take. An expected `std::nullopt` means the whole phrase
 * is refused, not read up to the first word that does not fit.
 */
#include "core/normalize/lexicon.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::normalize {
namespace {

// The pieces are views into `text`, so it must outlive them; the string literals used here do.
// Runs of spaces give no empty words, and "" gives an empty list.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::optional<uint64_t> cardinal(std::string_view text) { return cardinal_value(split(text)); }

// "twenty five hundred" is 25 × 100. The refusals fix the grammar: a scale needs a number before
// it ("hundred"), a larger scale may not follow a smaller one ("one thousand million"), and two
// units may not stand side by side ("one two").
TEST(Lexicon, CardinalValues) {
  struct Case {
    std::string_view words;
    std::optional<uint64_t> value;
  } cases[] = {
      {"twenty five", 25},
      {"one hundred and five", 105},
      {"twenty five hundred", 2500},
      {"nineteen hundred", 1900},
      {"two thousand and twenty four", 2024},
      {"one million two hundred thousand", 1200000},
      {"nine thousand nine hundred ninety nine", 9999},
      {"zero", 0},
      {"fourty", 40},
      {"hundred", std::nullopt},
      {"thousand", std::nullopt},
      {"twenty zero", std::nullopt},
      {"five thousand apples", std::nullopt},
      {"one thousand million", std::nullopt},
      {"ninty", std::nullopt},
      {"", std::nullopt},
      {"one two", std::nullopt},
      {"nine hundred ninety nine billion nine hundred million", 999900000000},
  };
  for (const auto& c : cases) EXPECT_EQ(cardinal(c.words), c.value) << c.words;
}

TEST(Lexicon, OrdinalAndYearValues) {
  EXPECT_EQ(ordinal_value(split("twenty first")), 21u);
  EXPECT_EQ(ordinal_value(split("one hundred and third")), 103u);
  EXPECT_EQ(ordinal_value(split("one hundred and twelfth")), 112u);
  EXPECT_EQ(ordinal_value(split("thousandth")), std::nullopt);
  EXPECT_EQ(ordinal_value(split("twenty one")), std::nullopt);

  // A year is read as two pairs, "nineteen eighty" as 19 and 80. "twenty five" is refused because
  // it is the plain number 25.
  struct Case {
    std::string_view words;
    std::optional<uint16_t> year;
  } years[] = {
      {"twenty twenty four", 2024},
      {"nineteen eighty", 1980},
      {"twenty ten", 2010},
      {"twenty twenty", 2020},
      {"nineteen oh five", std::nullopt},
      {"twenty five", std::nullopt},
      {"twenty one hundred", std::nullopt},
      {"twenty", std::nullopt},
      {"seventeen seventy six", 1776},
  };
  for (const auto& c : years) EXPECT_EQ(year_value(split(c.words)), c.year) << c.words;
}

TEST(Lexicon, WordLists) {
  EXPECT_EQ(digit_word("oh"), 0);
  EXPECT_EQ(digit_word("nine"), 9);
  // "oh" counts as zero for `digit_word` alone; as a number word it is refused.
  EXPECT_FALSE(num_word("oh"));
  EXPECT_FALSE(num_word("o"));
  EXPECT_EQ(num_word("fourty"), (NumWord{NumWord::Kind::Tens, 40}));
  EXPECT_EQ(month_number("sept"), 9);
  EXPECT_TRUE(is_weekday("thurs"));
  EXPECT_TRUE(is_numeric_head_noun("extension"));
  EXPECT_FALSE(is_numeric_head_noun("people"));
}

TEST(Lexicon, UnitsAndCurrencies) {
  std::vector<std::string_view> tons{"tons"};
  EXPECT_TRUE(is_measure_unit("tons"));
  // A word can be a known unit and still have no symbol, so the two lookups may disagree.
  EXPECT_EQ(measure_unit_symbol(tons), std::nullopt);
  EXPECT_EQ(measure_unit_symbol(split("kilometres")), (UnitSymbol{"km", true}));
  EXPECT_EQ(measure_unit_symbol(split("degrees celsius")), (UnitSymbol{"°C", false}));
  EXPECT_EQ(measure_unit_symbol(split("square feet")), (UnitSymbol{"ft²", true}));
  EXPECT_EQ(measure_unit_symbol(split("cubic miles")), std::nullopt);
  EXPECT_EQ(measure_unit_symbol(split("degrees")), std::nullopt);
  // A separate "kilo" joins a plain metric unit, is refused before one that already carries the
  // prefix, and alone stands for kilograms.
  EXPECT_EQ(measure_unit_symbol(split("kilo meters")), (UnitSymbol{"km", true}));
  EXPECT_EQ(measure_unit_symbol(split("kilo grams")), (UnitSymbol{"kg", true}));
  EXPECT_EQ(measure_unit_symbol(split("kilo litres")), (UnitSymbol{"kL", true}));
  EXPECT_EQ(measure_unit_symbol(split("kilo miles")), std::nullopt);
  EXPECT_EQ(measure_unit_symbol(split("kilo kilometers")), std::nullopt);
  EXPECT_EQ(measure_unit_symbol(split("kilo")), (UnitSymbol{"kg", true}));

  EXPECT_EQ(major_currency_word("renminbi"), Currency::Yuan);
  EXPECT_EQ(qualified_currency_word("swiss", "francs"), Currency::SwissFranc);
  EXPECT_EQ(qualified_currency_word("japanese", "yen"), Currency::Yen);
  EXPECT_EQ(qualified_currency_word("swiss", "dollars"), std::nullopt);
  MinorUnits cents = minor_currency_units("cents");
  // Stops the test on a wrong count, since list entries past `count` carry no meaning.
  ASSERT_EQ(cents.count, 3);
  EXPECT_EQ(cents.list[0], Currency::Dollar);
  EXPECT_EQ(cents.list[1], Currency::Euro);
  EXPECT_EQ(cents.list[2], Currency::Rand);
  EXPECT_TRUE(minor_currency_units("pence").contains(Currency::Pound));
  EXPECT_TRUE(minor_currency_units("dollars").empty());
}

}  // namespace
}  // namespace dravo::normalize
