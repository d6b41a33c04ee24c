/*
 * Checks three small classes, whitelist, punctuation and word, each with its own table of spoken
 * inputs and expected texts. kDeclined marks inputs the class must leave alone, and these rows fix
 * the limits of each class as much as the rewritten ones do.
 */
#include <gtest/gtest.h>

#include "text-processing/itn/en/class_cases.h"
#include "text-processing/itn/en/punctuation.h"
#include "text-processing/itn/en/whitelist.h"
#include "text-processing/itn/en/word.h"

namespace dravo::text_processing::itn::en {
namespace {

using testing::expect_cases;
using testing::kDeclined;

// Entries limited to the whole span decline any extra word ("the r t x"), while the others match
// inside words too ("saints"). Different entries can apply to one text, as with "mister and
// misses", but each replaces only its first occurrence, so the second "doctor" stays. In the two
// escaped rows the leading letter grows from two bytes to three and shrinks from three to one when
// lowercased, so offsets in the two texts differ.
TEST(WhitelistClass, RewritesFixedPhrases) {
  expect_cases(whitelist::parse, {
                                     {"doctor", "dr."},
                                     {"Doctor Smith", "Dr. Smith"},
                                     {"For example this", "E.g. this"},
                                     {"r t x", "RTX"},
                                     {"the r t x", kDeclined},
                                     {"saints", "st.s"},
                                     {"doctors", "dr.s"},
                                     {"s and p five hundred index", "S&P 500 index"},
                                     {"Seven eleven", "7-eleven"},
                                     {"mister and misses jones", "mr. and mrs. jones"},
                                     {"cat five e", "CAT5e"},
                                     {"cat five e cable", kDeclined},
                                     {"doctor who met doctor no", "dr. who met doctor no"},
                                     {"p c i e x eight", "PCIe x8"},
                                     {"c u d n n", "cuDNN"},
                                     {"an l g a eleven fifty socket", "an LGA 1150 socket"},
                                     {"hello world", kDeclined},
                                     // lowercasing changes byte lengths before the phrase: cut at character boundaries
                                     {"\xC4\xB0stanbul doctor", "\xC4\xB0stanbul dr."},
                                     {"\xE2\x84\xAA"
                                      "doctor",
                                      "\xE2\x84\xAA"
                                      "dr."},
                                     {"DOCTOR", "Dr."},
                                 });
}

// Case and outer spaces do not matter, but the name must be the entire span: "end period" and the
// incomplete "exclamation" are declined.
TEST(PunctuationClass, NamesBecomeMarks) {
  expect_cases(punctuation::parse, {
                                       {"exclamation point", "!"},
                                       {"  period ", "."},
                                       {"Question Mark", "?"},
                                       {"exclamation", kDeclined},
                                       {"dash", "-"},
                                       {"hyphen", "-"},
                                       {"ellipsis", "..."},
                                       {"double quote", "\""},
                                       {"back slash", "\\"},
                                       {"pipe", "|"},
                                       {"end period", kDeclined},
                                   });
}

// "bb twelve" fails because a word before the number must be a single letter, and "x one two"
// because "one" is not a letter. "zero." gives "zero ." since the text of cardinal::parse is used
// as it comes, without turning it into digits. A lone "." has no number before it.
TEST(WordClass, LettersWithNumbersAndTrailingMarks) {
  expect_cases(word::parse, {
                                {"b twelve", "b12"},
                                {"A B one", "AB1"},
                                {"bb twelve", kDeclined},
                                {"x one two", kDeclined},
                                {".", kDeclined},
                                {"hello.", kDeclined},
                                {"zero.", "zero ."},
                                {"twenty five.", "25 ."},
                                {"minus five?", "-5 ?"},
                                {"twelve", kDeclined},
                            });
}

}  // namespace
}  // namespace dravo::text_processing::itn::en
