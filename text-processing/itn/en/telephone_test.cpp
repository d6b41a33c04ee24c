/*
 * Runs telephone::parse over one table of spoken inputs, pairing each with the exact text expected
 * back, or with kDeclined where parse has to refuse. The rows are independent inputs grouped by
 * the kind of output they lead to. A change to digit grouping, country codes or the handling of
 * surrounding words shows up here as a changed string.
 */
#include <gtest/gtest.h>

#include "text-processing/itn/en/class_cases.h"
#include "text-processing/itn/en/telephone.h"

namespace dravo::text_processing::itn::en {
namespace {

using testing::expect_cases;
using testing::kDeclined;

// The digit count picks the layout: seven digits split 3-4, ten split 3-3-4, and with eleven the
// first stands apart. A country code spoken digit by digit takes two digits, so "plus one five
// five five one two three four five six seven" starts with "+15" and the nine digits left become
// "551-234567".
TEST(TelephoneClass, WritesNumbersGroupsAndCodes) {
  // Words ahead of a plain number are dropped ("my number is"), but those ahead of a social
  // security number or a code are kept ("my ssn is", "galaxy s 21"). Two digits alone are
  // declined, as "double five" shows, while three pass, as in "nine one one".
  expect_cases(telephone::parse,
               {
                   // layout by digit count
                   {"five five five one two three four", "555-1234"},
                   {"five five five one two three four five six seven", "555-123-4567"},
                   {"one five five five one two three four five six seven", "1 555-123-4567"},
                   {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
                   {"one two three four five six seven eight nine zero one two three four", "123 4567 890 1234"},
                   {"nine one one", "911"},
                   {"triple seven", "777"},
                   {"double five", kDeclined},
                   {"double twelve three", "121-23"},
                   {"twenty two oh five", "220-5"},
                   {"my number is five five five one two three four", "555-1234"},
                   // country codes
                   {"plus four four two zero seven nine four six zero zero zero zero", "+44 207-946-0000"},
                   {"plus four four one", "+44 1"},
                   {"plus one five five five one two three four five six seven", "+15 551-234567"},
                   {"plus one one one", "+11 1"},
                   {"plus forty four one two three", "+44 123"},
                   {"plus twenty apple one two three", "+20 123"},
                   {"plus hello five", "5"},
                   // refusals
                   {"one, two, three", kDeclined},
                   {"one point five", kDeclined},
                   {"one hundred", kDeclined},
                   {"one eight hundred five five five one two one two", kDeclined},
                   {"hello world", kDeclined},
                   // dotted groups
                   {"one two dot three four dot five six", "12.34.56"},
                   {"twenty zero dot five", "20.5"},
                   {"triple seven dot one", "7.1"},
                   {"gamma dot delta", kDeclined},
                   // social security numbers
                   {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
                   {"SSN is one two three four five six seven eight nine", "SSN is 123-45-6789"},
                   {"my ssn is one two three four five six seven eight nine", "my ssn is 123-45-6789"},
                   {"ssn one two three four five six seven eight nine one", "ssn is 123-45-6789"},
                   {"ssn one two three", kDeclined},
                   // alphanumeric codes
                   {"r t x three zero nine zero", "RTX 3090"},
                   {"galaxy s twenty one", "galaxy s 21"},
                   {"model x three", "model x3"},
                   {"four x four", "4x4"},
                   {"three g p u", "3GPU"},
                   {"g t x nineteen eighty", "GTX 1980"},
                   {"a b twenty twenty", "ab 2020"},
               });
}

}  // namespace
}  // namespace dravo::text_processing::itn::en
