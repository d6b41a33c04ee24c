/*
 * Runs short utterances through tokenize and detect and checks which stretches become spans, under
 * which rule name and with what values. Most tests are tables of text and expected output:
 * spans_of turns every detected span into a "kind[covered text]" string, so one comparison checks
 * the rule, the extent and the absence of other spans. Where the computed value matters, only_span
 * returns the single span so that its fields can be read. An empty expected list is as deliberate
 * as a full one, since it pins the wording that has to stay as spoken.
 */
#include "core/normalize/detect.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravo::normalize {
namespace {

// "kind[covered text]" for every detected span.
std::vector<std::string> spans_of(std::string_view text, LocalePolicy policy = {}) {
  std::vector<Token> tokens = tokenize(text);
  std::vector<std::string> out;
  for (const DetectedSpan& s : detect(tokens, policy)) {
    // `end_token` is exclusive, so the last covered token is the one before it. Slicing the input
    // from the first token's start to the last token's end keeps commas and "dash" inside a span
    // but drops marks after its last word, which is why "p.m." shows up as "p.m" in the tables.
    const size_t a = tokens[s.first_token].start, b = tokens[s.end_token - 1].end;
    out.push_back(std::string(s.kind) + "[" + std::string(text.substr(a, b - a)) + "]");
  }
  return out;
}

DetectedSpan only_span(std::string_view text) {
  std::vector<DetectedSpan> spans = detect(tokenize(text), LocalePolicy{});
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void. The
  // fallback on the next line keeps an empty result from being indexed, so the caller carries on
  // with a default span and fails on its values.
  EXPECT_EQ(spans.size(), 1u) << text;
  return spans.empty() ? DetectedSpan{} : spans[0];
}

using V = std::vector<std::string>;

// Positional initialisers follow the field order of `Token`: text, start, end, break_after,
// comma_after, has_digit, quoted, capital. A hyphen splits a word in two, and the comma after
// "Twenty-Five" is recorded on "five" only, the last piece.
TEST(Tokenize, MarksQuotesAndHyphens) {
  std::vector<Token> t = tokenize("(Twenty-Five, \"ONE two.\" three!  o'clock");
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], (Token{"twenty", 1, 7, false, false, false, false, true}));
  EXPECT_EQ(t[1], (Token{"five", 8, 12, false, true, false, false, true}));
  EXPECT_EQ(t[2], (Token{"one", 15, 18, false, false, false, true, true}));
  EXPECT_EQ(t[3], (Token{"two", 19, 22, true, false, false, true}));
  EXPECT_EQ(t[4], (Token{"three", 25, 30, true, false, false, false}));
  EXPECT_EQ(t[5].text, "o'clock");
  EXPECT_TRUE(tokenize(" ... \"  -- ").empty());
  // The no-break space separates words like a plain one but takes two bytes in UTF-8. "42" covers
  // bytes 5 to 7 and the space bytes 7 to 9, so "B" starts at 9; offsets count bytes, not
  // characters.
  std::vector<Token> d = tokenize("Room 42\u00a0B");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(d[1].has_digit);
  EXPECT_EQ(d[2].start, 9u);
}

TEST(Detect, Electronic) {
  // A cue such as "email" or "mail" lets the words before "at" join the span; without one only the
  // domain is taken, as a URL. A spoken "slash" path extends either kind. "shop dot co" ends the
  // span although "dot u k" follows, while "shop dot web" runs on through "dot u k", and without
  // that second "dot" nothing is found.
  struct Case {
    std::string_view text;
    V spans;
  } cases[] = {
      {"email me at john at example dot com", {"electronic.email[john at example dot com]"}},
      {"ask john at example dot com", {"electronic.url[example dot com]"}},
      {"see example.com slash docs", {"electronic.url[example.com slash docs]"}},
      {"go to docs dot my site dot io now", {"electronic.url[docs dot my site dot io]"}},
      {"go to example dot com", {"electronic.url[example dot com]"}},
      {"shop dot co dot u k", {"electronic.url[shop dot co]"}},
      {"shop dot com dot u k", {"electronic.url[shop dot com]"}},
      {"shop dot web dot u k", {"electronic.url[shop dot web dot u k]"}},
      {"bbc dot web u k", {}},
      {"mail ann at site dot com slash two", {"electronic.email[ann at site dot com slash two]"}},
      {"example dot nope", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans_of(c.text), c.spans) << c.text;

  // The policy switch takes the place of the cue word, but not when a path follows: with "slash x"
  // the result is still a URL without "john at".
  LocalePolicy no_cue;
  no_cue.email_without_cue = true;
  EXPECT_EQ(spans_of("ask john at example dot com", no_cue), V{"electronic.email[john at example dot com]"});
  EXPECT_EQ(spans_of("ask john at example dot com slash x", no_cue), V{"electronic.url[example dot com slash x]"});
}

TEST(Detect, DigitRuns) {
  // Length or context has to justify a digit run: seven spoken digits stand alone, two need a noun
  // such as "room" in front, and a bare "one two" stays. Commas or a spoken "dash" between groups
  // select the speaker_grouped rule. In the mixed form three spoken digits before "123 4567" are
  // accepted and two are not.
  struct Case {
    std::string_view text;
    V spans;
  } cases[] = {
      {"five five five one two three four", {"digits.long_run[five five five one two three four]"}},
      {"five five five, one two three, four five six seven",
       {"digits.speaker_grouped[five five five, one two three, four five six seven]"}},
      {"room two one", {"digits.head_noun_licensed[two one]"}},
      {"one two", {}},
      {"call five five five 123 4567", {"digits.mixed_run[five five five 123 4567]"}},
      {"call five five 123 4567 now", {}},
      {"five five five dash one two three dash four five six seven",
       {"digits.speaker_grouped[five five five dash one two three dash four five six seven]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans_of(c.text), c.spans) << c.text;
  DetectedSpan grouped = only_span("five five five, one two three, four five six seven");
  // The groups keep the speaker's own split, 3 + 3 + 4, and their sum equals the ten digits stored
  // in the value.
  EXPECT_EQ(grouped.groups, (std::vector<size_t>{3, 3, 4}));
  EXPECT_EQ(std::get<DigitsValue>(grouped.value).digits.size(), 10u);
}

TEST(Detect, Times) {
  // An hour and minute without a marker need support from a neighbour: "at" before or "tomorrow"
  // after turns "three thirty" into a time, yet neither word is part of the span. A following
  // "minutes" or "dollars" makes the same words a quantity, so no time may fire. For digits the
  // minute must be possible ("3 75" fails), and an hour above 12 cannot take a meridiem ("13 30
  // pm" fails).
  struct Case {
    std::string_view text;
    V spans;
  } cases[] = {
      {"quarter to three", {"time.relative[quarter to three]"}},
      {"half past twelve pm", {"time.relative[half past twelve pm]"}},
      {"twenty five past one", {"time.relative[twenty five past one]"}},
      {"three thirty pm", {"time.hour_minute[three thirty pm]"}},
      {"three thirty", {}},
      {"at three thirty", {"time.hour_minute[three thirty]"}},
      {"three thirty tomorrow", {"time.hour_minute[three thirty]"}},
      {"oh nine hundred", {"time.military[oh nine hundred]"}},
      {"fourteen hundred hours", {"time.military[fourteen hundred hours]"}},
      {"five hundred", {"cardinal.multiword[five hundred]"}},
      {"fourteen hundred dollars", {"money[fourteen hundred dollars]"}},
      {"seven o'clock", {"time.oclock[seven o'clock]"}},
      {"three pm", {"time.hour_meridiem[three pm]"}},
      {"oh seven fifteen", {"time.zero_padded[oh seven fifteen]"}},
      {"at three five", {}},
      {"at three thirty minutes", {}},
      {"at nine fifteen minutes", {}},
      // Digits the recogniser split or ran together; a meridiem joins the span.
      {"3 30 p.m.", {"time.split_digits[3 30 p.m]"}},
      {"at 14 30", {"time.split_digits[14 30]"}},
      {"745 a.m.", {"time.run_digits[745 a.m]"}},
      {"3 30", {}},
      {"13 30 pm", {}},
      {"1 800 555 1234 pm", {}},
      {"at 3 30 minutes", {}},
      {"at 3 75", {}},
      {"745 dollars", {}},
      {"1345 pm", {}},
      // Run together between a time cue and a part of the day, or after a cue that goes with
      // times; a count or a bare number stays.
      {"at 730 in the morning", {"time.run_digits[730]"}},
      {"leaves at 645 in the evening", {"time.run_digits[645]"}},
      {"by 1115 tonight", {"time.run_digits[1115]"}},
      {"until 1030 at night", {"time.run_digits[1030]"}},
      {"at 730", {"time.run_digits[730]"}},
      {"by 730", {}},
      {"730 in the morning", {}},
      {"we sold 730 in the morning", {}},
      {"at 100 in the morning", {}},
      {"at 1930 in the evening", {}},
      {"at 775 in the morning", {}},
      {"by 730, in the morning", {}},
      // A meridiem spelt in letters joins the span; so does a lone "m", the "a" of "a m"
      // dropped, once the words before are a time without it. Digits take it too.
      {"nine forty five a m", {"time.hour_minute[nine forty five a m]"}},
      {"six thirty p m", {"time.hour_minute[six thirty p m]"}},
      {"nine forty five m", {"time.hour_minute[nine forty five m]"}},
      {"one a m", {"time.hour_meridiem[one a m]"}},
      {"at one m", {"time.hour_meridiem[one m]"}},
      {"one m", {}},
      {"oh seven fifteen a m", {"time.zero_padded[oh seven fifteen a m]"}},
      {"seven o'clock p m", {"time.oclock[seven o'clock p m]"}},
      {"quarter past nine m", {"time.relative[quarter past nine m]"}},
      {"at nine forty five, m", {"time.hour_minute[nine forty five]"}},
      {"at nine a, m", {}},
      {"9 45 a m", {"time.split_digits[9 45 a m]"}},
      {"at 9 45 m", {"time.split_digits[9 45 m]"}},
      {"945 p m", {"time.run_digits[945 p m]"}},
      {"at 945 m", {"time.run_digits[945 m]"}},
      {"945 m", {}},
      {"at 9 a m", {"time.hour_meridiem[9 a m]"}},
      {"at 1 m", {"time.hour_meridiem[1 m]"}},
      {"we raised 5 m", {}},
      {"at 13 a m", {}},
      {"at 09 a m", {}},
      {"at 9 am", {"time.hour_meridiem[9 am]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans_of(c.text), c.spans) << c.text;

  // "quarter to" counts back from the named hour: 3:00 less 15 minutes is 2:45, so the hour stored
  // is one lower than the hour spoken.
  DetectedSpan q = only_span("quarter to three");
  EXPECT_EQ(q.hour, 2u);
  EXPECT_EQ(q.minute, 45u);
  EXPECT_EQ(only_span("three thirty pm").meridiem, Meridiem::Pm);
  // A cue word proves that this is a time but not which half of the day, so the meridiem is `None`
  // and not `NotTime`, which is kept for spans that are no time at all.
  EXPECT_EQ(only_span("at three thirty").meridiem, Meridiem::None);
  DetectedSpan m = only_span("oh nine hundred");
  EXPECT_EQ(m.hour, 9u);
  EXPECT_EQ(m.meridiem, Meridiem::TwentyFourHour);
  // Counting back from one wraps to 12, not to 0.
  EXPECT_EQ(only_span("quarter to one").hour, 12u);
  // Split digits without a meridiem count as 24-hour time when the hour is above 12 or is written
  // with a leading zero, as 14 and 09 are here.
  EXPECT_EQ(only_span("at 14 30").meridiem, Meridiem::TwentyFourHour);
  EXPECT_EQ(only_span("at 09 30").meridiem, Meridiem::TwentyFourHour);
  EXPECT_EQ(only_span("3 30 pm").meridiem, Meridiem::Pm);
  EXPECT_EQ(only_span("six thirty p m").meridiem, Meridiem::Pm);
  // A lone "m" carries no half of the day of its own; it is read as the rest of "a m", hence `Am`.
  EXPECT_EQ(only_span("nine forty five m").meridiem, Meridiem::Am);
  EXPECT_EQ(only_span("at 9 45 p m").meridiem, Meridiem::Pm);
  // Digits run together are split before the last two: 1130 gives hour 11 and minute 30.
  DetectedSpan run = only_span("1130 pm");
  EXPECT_EQ(run.hour, 11u);
  EXPECT_EQ(run.minute, 30u);
}

TEST(Detect, MoneyPercentDurationMeasure) {
  // For durations and measure.words the span covers the number only and the unit stays in the
  // text, whereas measure.symbol covers the unit too, because the symbol replaces it. A trailing
  // number joins an amount only when the currency takes cents and no comma intervenes: "five
  // dollars twenty" is one span, "five yen twenty" is two.
  struct Case {
    std::string_view text;
    V spans;
  } cases[] = {
      {"five dollars and twenty cents", {"money[five dollars and twenty cents]"}},
      {"five dollars twenty", {"money[five dollars twenty]"}},
      {"five yen twenty", {"money[five yen]", "cardinal.non_idiom_value[twenty]"}},
      {"ten swiss francs", {"money[ten swiss francs]"}},
      {"five dollars, two", {"money[five dollars]"}},
      {"fifty percent", {"percent[fifty percent]"}},
      {"five minutes", {"duration[five]"}},
      {"five kilometres", {"measure.symbol[five kilometres]"}},
      {"thirty degrees celsius", {"measure.symbol[thirty degrees celsius]"}},
      {"five tons", {"measure.words[five]"}},
      {"two square feet", {"measure.symbol[two square feet]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans_of(c.text), c.spans) << c.text;

  DetectedSpan money = only_span("five dollars and twenty cents");
  EXPECT_TRUE(money.has_minor);
  EXPECT_EQ(money.minor, 20u);
  EXPECT_EQ(money.currency, Currency::Dollar);
  // "two" is too small to form a span by itself, so the yen amount is still the only span and
  // only_span can be used.
  EXPECT_FALSE(only_span("five yen two").has_minor);
  EXPECT_EQ(only_span("five tons").unit_text, "tons");
  // With `keep_unit_words` set, the span that covered "five kilometres" shrinks to "five" and
  // changes rule.
  LocalePolicy words;
  words.keep_unit_words = true;
  EXPECT_EQ(spans_of("five kilometres", words), V{"measure.words[five]"});
}

TEST(Detect, NumbersOrdinalsAndYears) {
  // Small values need context: "two" and "first" stay as spoken, while "fifteen" converts alone
  // and "page two" converts because of its noun. An ordinal converts next to a month or when it is
  // compound. Quotation marks suppress detection, and a dangling "and" or "point" is never pulled
  // into a span.
  struct Case {
    std::string_view text;
    V spans;
  } cases[] = {
      {"first", {}},
      {"March the third", {"ordinal.date_context[third]"}},
      {"the third of March", {"ordinal.date_context[third]"}},
      {"twenty first", {"ordinal.compound[twenty first]"}},
      {"two", {}},
      {"two people", {}},
      {"page two", {"cardinal.head_noun[two]"}},
      {"one, two, three",
       {"cardinal.counting_sequence[one]", "cardinal.counting_sequence[two]", "cardinal.counting_sequence[three]"}},
      {"fifteen", {"cardinal.non_idiom_value[fifteen]"}},
      {"twenty five", {"cardinal.multiword[twenty five]"}},
      {"three point one four", {"decimal[three point one four]"}},
      {"point five", {"decimal[point five]"}},
      {"three point", {}},
      {"in twenty twenty four", {"year[twenty twenty four]"}},
      {"say \"twenty five\" please", {}},
      {"one hundred and", {"cardinal.multiword[one hundred]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans_of(c.text), c.spans) << c.text;
  DetectedSpan d = only_span("three point one four");
  // The fraction is compared as the digit string "14", not as a number, so the digits are kept
  // just as they were spoken.
  EXPECT_EQ(d.value, (SpanValue{DecimalValue{3, "14"}}));
  // With nothing said before "point", the integer part is 0.
  EXPECT_EQ(only_span("point five").value, (SpanValue{DecimalValue{0, "5"}}));
}

}  // namespace
}  // namespace dravo::normalize
