/*
 * Checks the detection and rendering pass on its own: phrases go through `normalize_with_policy`,
 * and the whole output text is compared with the expected one. Tables cover the default policy, a
 * second set of cases changes its flags, and two tests go below the text, one to the logged spans
 * and one to `render` with a span built by hand. A phrase expected back unchanged checks that no
 * edit was applied, so near misses sit in the same tables as conversions.
 */
#include "core/normalize/render.h"

#include <gtest/gtest.h>

#include "core/normalize/stage.h"

namespace dravo::normalize {
namespace {

// Both user lists are empty, so an edit in these tests can come from the number pass alone and the
// policy is the one thing that varies.
NormalizeStage plain_stage(LocalePolicy policy = {}) { return NormalizeStage(policy, {}, {}); }

// Returns the full text and not just the edit, so the words around a span, and the spaces between
// them, are checked too.
std::string normalized(std::string_view text, LocalePolicy policy = {}) {
  return normalize_with_policy(text, plain_stage(policy)).text;
}

TEST(Render, WrittenForms) {
  // Rows that look alike mark limits. A plain number gets its separator from five digits on
  // ("5000", "9999", but "10,000"), while an amount has it at four ("¥2,000"). "twenty second"
  // alone is "22nd", yet joined to "and twenty third" it stays in words. Cents are padded to two
  // digits, so five cents after five dollars gives "$5.05". Ten digits split 3-3-4 and seven split
  // 3-4, whatever pauses or written digits the input mixes in.
  struct Case {
    std::string_view spoken, written;
  } cases[] = {
      {"twenty five", "25"},
      {"twelve thousand five hundred", "12,500"},
      {"five thousand", "5000"},
      {"nine thousand nine hundred ninety nine", "9999"},
      {"ten thousand", "10,000"},
      {"twenty first", "21st"},
      {"March the eleventh", "March the 11th"},
      {"one hundred and twelfth", "112th"},
      {"twenty second", "22nd"},
      {"twenty second and twenty third", "twenty second and twenty third"},
      {"five dollars and twenty cents", "$5.20"},
      {"five dollars and five cents", "$5.05"},
      {"three pounds", "£3"},
      {"ten swiss francs", "CHF 10"},
      {"two thousand yen", "¥2,000"},
      {"fifteen hundred euros", "€1,500"},
      {"fifty percent", "50%"},
      {"two point five percent", "2.5%"},
      {"three pm", "3 PM"},
      {"three thirty pm", "3:30 PM"},
      {"quarter past three", "3:15"},
      {"oh nine hundred", "09:00"},
      {"seven o'clock", "7 o'clock"},
      {"at twenty fifteen", "at 20:15"},
      {"five kilometres", "5 km"},
      {"thirty degrees celsius", "30°C"},
      {"five tons", "5 tons"},
      {"five minutes", "5 minutes"},
      {"call five five five one two three four five six seven", "call 555-123-4567"},
      {"five five five, one two three, four five six seven", "555-123-4567"},
      {"five five five five one two three", "555-5123"},
      {"call five five five 123 4567", "call 555-123-4567"},
      {"page two", "page 2"},
      {"two people came first", "two people came first"},
      {"three point one four", "3.14"},
      {"point five", "0.5"},
      {"in nineteen eighty", "in 1980"},
      {"see example.com", "see example.com"},
      {"see example.com slash docs slash twenty", "see example.com/docs/20"},
      {"email me at john at example dot com", "email me at john@example.com"},
      {"go to shop dot web dot u k", "go to shop.web.uk"},
      {"visit my site dot io", "visit mysite.io"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.spoken), c.written) << c.spoken;
}

// "kilo" as the prefix of a unit word, and "o"/"oh" as zero among the digits after "point".
TEST(Render, KiloPrefixAndSpokenZeroAfterPoint) {
  // "kilo" alone counts as kilograms, but before a unit word it joins that unit. "o" and "oh" are
  // zeros after "point", so "one point oh oh seven" keeps both in "1.007"; without "point", "five
  // oh five" stays as spoken.
  struct Case {
    std::string_view spoken, written;
  } cases[] = {
      {"five kilo meters", "5 km"},
      {"two kilo metres", "2 km"},
      {"three kilo grams", "3 kg"},
      {"ten kilo liters", "10 kL"},
      {"five kilo", "5 kg"},
      {"five kilo and more", "5 kg and more"},
      {"point one two o five", "0.1205"},
      {"eighteen point o five", "18.05"},
      {"three point oh", "3.0"},
      {"one point oh oh seven", "1.007"},
      {"five oh five", "five oh five"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.spoken), c.written) << c.spoken;
  LocalePolicy words;
  // The number still turns into digits; the two unit words stay as spoken instead of becoming
  // "km".
  words.keep_unit_words = true;
  EXPECT_EQ(normalized("five kilo meters", words), "5 kilo meters");
}

TEST(Render, PolicyFlags) {
  // Each flag is moved away from its default, so the results below differ from those
  // `WrittenForms` expects for the same kinds of phrase.
  LocalePolicy p;
  p.percent_space = true;
  p.decimal_leading_zero = false;
  p.pad_hour = true;
  p.pad_military_hour = false;
  p.uppercase_meridiem = false;
  p.group_separator.reset();
  p.digit_group_joiner = ' ';
  EXPECT_EQ(normalized("fifty percent", p), "50 %");
  EXPECT_EQ(normalized("point five", p), ".5");
  EXPECT_EQ(normalized("three thirty pm", p), "03:30 pm");
  // `pad_hour` is on here too, yet the hour loses its zero: military times follow
  // `pad_military_hour` alone.
  EXPECT_EQ(normalized("oh nine hundred", p), "9:00");
  EXPECT_EQ(normalized("twelve thousand five hundred", p), "12500");
  EXPECT_EQ(normalized("five five five one two three four", p), "555 1234");
  // Calls the grouping directly with a default policy, not `p`: separators are counted from the
  // right, and three digits get none.
  EXPECT_EQ(LocalePolicy{}.group(1234567), "1,234,567");
  EXPECT_EQ(LocalePolicy{}.group(123), "123");
}

TEST(Render, SecondOpinionIsKeptOnlyWhenItDiffers) {
  NormalizeStage stage = plain_stage();
  PassOutput same = normalize_with_policy("twenty five", stage);
  // An assertion, not an expectation, because the next lines index `spans[0]`.
  ASSERT_EQ(same.spans.size(), 1u);
  EXPECT_EQ(same.spans[0].itn_written, std::nullopt);
  EXPECT_EQ(same.spans[0].origin, SpanOrigin::Rendered);
  EXPECT_EQ(same.spans[0].kind, "cardinal.multiword");

  PassOutput differs = normalize_with_policy("five thousand", stage);
  ASSERT_EQ(differs.spans.size(), 1u);
  EXPECT_TRUE(differs.spans[0].itn_written.has_value());
  EXPECT_NE(*differs.spans[0].itn_written, "5000");

  // The address takes the other rendering as its written form, so nothing is left to keep as a
  // second opinion and the origin records where the text came from.
  PassOutput address = normalize_with_policy("email me at john at example dot com", stage);
  ASSERT_EQ(address.spans.size(), 1u);
  EXPECT_EQ(address.spans[0].origin, SpanOrigin::ItnAssisted);
  EXPECT_EQ(address.spans[0].itn_written, std::nullopt);
}

TEST(Render, ImpossibleSpansRenderNothing) {
  DetectedSpan s;
  s.span_class = SpanClass::Digits;
  s.value = DigitsValue{{1, 2, 3}};
  // The groups ask for four digits while the value holds three, so the span cannot be laid out and
  // `render` gives nothing instead of a partial number.
  s.groups = {2, 2};
  std::vector<Token> tokens = tokenize("one two three");
  s.first_token = 0;
  s.end_token = 3;
  EXPECT_FALSE(render("one two three", tokens, s, {}));
  s.span_class = SpanClass::Money;  // a digits value is no amount
  EXPECT_FALSE(render("one two three", tokens, s, {}));
  // Stripping works from both ends only: "(" and ")." go, while the apostrophe inside the word
  // stays.
  EXPECT_EQ(alnum_core_lowercase("(John's)."), "john's");
}

}  // namespace
}  // namespace dravo::normalize
