/*
 * Checks the money and measure parsers of the English inverse normalizer against tables of spoken
 * text and expected written text. Each test hands a parse function and its table to expect_cases.
 * An entry holding kDeclined means that the parser must give no result, and those entries matter
 * as much as the others: they fix the border of a class, where text has to be left for something
 * else. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "text-processing/itn/en/class_cases.h"
#include "text-processing/itn/en/measure.h"
#include "text-processing/itn/en/money.h"

namespace dravo::text_processing::itn::en {
namespace {

using testing::expect_cases;
using testing::kDeclined;

// The singular and plural rules are not symmetric: "one dollars" and "five cent" are refused,
// while "twenty dollar" is accepted. Won, yen and yuan need a scale word, so "five won" is
// refused. Dollars put adjacent number words side by side, so "five fifty" is 550 and not 55.
// Cents below ten are padded to two digits ("three cents" gives "03"), but a hundred cents is not
// carried into the dollars and gives "$5.100".
TEST(MoneyClass, WritesDollarsCentsAndScaledCurrencies) {
  // The won and yen strings are split in two because a hex escape in C++ takes in every hex digit
  // that follows it. Joined, "\xA9" and the "5" after it would be read as one escape too large for
  // a char. The scale word keeps the casing of the input, as "Billion" shows.
  expect_cases(money::parse, {
                                 // whole dollars
                                 {"one dollars", kDeclined},
                                 {"one dollar", "$1"},
                                 {"two dollars", "$2"},
                                 {"a dollar", kDeclined},
                                 {"a hundred dollars", "$100"},
                                 {"twenty dollar", "$20"},
                                 {"five hundred dollars", "$500"},
                                 {"five fifty dollars", "$550"},
                                 {"one twenty five dollars", "$125"},
                                 {"twenty five dollars", "$25"},
                                 // scaled currencies
                                 {"five million won",
                                  "\xE2\x82\xA9"
                                  "5 million"},
                                 {"three billion yen",
                                  "\xC2\xA5"
                                  "3 billion"},
                                 {"five won", kDeclined},
                                 {"two point five billion yuan", "2.5 billion yuan"},
                                 {"seven trillion yuan", "7 trillion yuan"},
                                 {"five million dollars", "$5 million"},
                                 {"one point five Billion dollars", "$1.5 Billion"},
                                 // decimal dollars
                                 {"five point five dollars", "$5.5"},
                                 {"five point twenty dollars", kDeclined},
                                 {"point five dollars", "$.5"},
                                 {"point  dollars", kDeclined},
                                 // dollars and cents
                                 {"five dollars and three cents", "$5.03"},
                                 {"one dollar and one cent", "$1.01"},
                                 {"two united states dollars and fifty cents", "$2.50"},
                                 {"five dollars and one hundred cents", "$5.100"},
                                 {"five dollars fifty", "$5.50"},
                                 {"five dollars fifty cents", "$5.50"},
                                 {"five dollars one hundred", kDeclined},
                                 {"apple dollars and five cents", kDeclined},
                                 // cents only
                                 {"one cent", "$0.01"},
                                 {"five cent", kDeclined},
                                 {"five cents", "$0.05"},
                                 {"fifty cents", "$0.50"},
                                 {"five", kDeclined},
                                 {"dollars", kDeclined},
                             });
}

// A measure needs both a readable number and a known unit, so "apple meters" and "five apples" are
// both refused. An unknown unit after "per" or "square" refuses the whole text instead of giving a
// partial result. Metric areas and volumes take a superscript, while feet and miles take the
// prefix "sq". A text that starts its unit with "per" keeps the slash with nothing before it, as
// in "5 /m" with a superscript two.
TEST(MeasureClass, WritesQuantitiesAndUnits) {
  // The degree sign is kept in a separate literal from "C" because C is itself a hex digit and
  // would join the escape. The superscripts end their literals and need no split.
  expect_cases(measure::parse, {
                                   {"sixty miles per hour", "60 mph"},
                                   {"three kilograms force per square centimeter", "3 kgf/cm\xC2\xB2"},
                                   {"five per square meter", "5 /m\xC2\xB2"},
                                   {"two per cubic meter", "2 /m\xC2\xB3"},
                                   {"ten meters per second", "10 m/s"},
                                   {"five kilometers per hour", "5 km/h"},
                                   {"five kilometers", "5 km"},
                                   {"twenty degrees celsius",
                                    "20 \xC2\xB0"
                                    "C"},
                                   {"fifty percent", "50 %"},
                                   {"minus five degrees celsius",
                                    "-5 \xC2\xB0"
                                    "C"},
                                   {"five square feet", "5 sq ft"},
                                   {"three square miles", "3 sq mi"},
                                   {"two cubic meters", "2 m\xC2\xB3"},
                                   {"five square kilometers", "5 km\xC2\xB2"},
                                   {"one point five kilograms", "1.5 kg"},
                                   {"three point five million bytes", "3.5 million b"},
                                   {"five kilo watt hours", "5 kWh"},
                                   {"Five Kilo Watt Hours", "5 kWh"},
                                   {"five seconds", kDeclined},
                                   {"five apples", kDeclined},
                                   {"apple meters", kDeclined},
                                   {"five square apples", kDeclined},
                                   {"ten meters per fortnight", kDeclined},
                               });
}

}  // namespace
}  // namespace dravo::text_processing::itn::en
