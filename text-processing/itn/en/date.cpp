/*
 * Recognises spoken dates and writes them with digits, declining a span that fits no pattern.
 * parse tries its patterns one after another, from quarter down to bare_year, and a pattern that
 * declines passes the span on to the next. Matching runs on a lowercased copy, while the month
 * patterns also receive the original words so that the month keeps its letter case. Most years go
 * through parse_year; era and decade put their numbers together themselves. The tables are
 * constant, so calls share no changing state.
 */
#include "text-processing/itn/en/date.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/ordinal.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::date {
namespace {

using Words = std::vector<std::string_view>;

// Kept in lower case because they are compared with words of the lowercased text.
constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};

// The trailing space in each prefix leaves the year words at the very start of the remainder,
// where parse_year looks for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuarterPrefixes{{
    {"first quarter of ", "Q1"},
    {"second quarter of ", "Q2"},
    {"third quarter of ", "Q3"},
    {"fourth quarter of ", "Q4"},
}};

// Era suffixes, checked in this order; written as the suffix without spaces, upper case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEraSuffixes{
    {{" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"}}};

// Matched against the end of the text. No entry is the ending of another, so their order does not
// matter.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 8> kDecades{{{"twenties", 20},
                                                                             {"thirties", 30},
                                                                             {"forties", 40},
                                                                             {"fifties", 50},
                                                                             {"sixties", 60},
                                                                             {"seventies", 70},
                                                                             {"eighties", 80},
                                                                             {"nineties", 90}}};

// The only words allowed before a decade word.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 12> kDecadeCenturies{{{"ten", 10},
                                                                                      {"eleven", 11},
                                                                                      {"twelve", 12},
                                                                                      {"thirteen", 13},
                                                                                      {"fourteen", 14},
                                                                                      {"fifteen", 15},
                                                                                      {"sixteen", 16},
                                                                                      {"seventeen", 17},
                                                                                      {"eighteen", 18},
                                                                                      {"nineteen", 19},
                                                                                      {"twenty", 20},
                                                                                      {"twenty one", 21}}};

// First words of a two-part year.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 10> kYearCenturies{{{"eleven", 1100},
                                                                                    {"twelve", 1200},
                                                                                    {"thirteen", 1300},
                                                                                    {"fourteen", 1400},
                                                                                    {"fifteen", 1500},
                                                                                    {"sixteen", 1600},
                                                                                    {"seventeen", 1700},
                                                                                    {"eighteen", 1800},
                                                                                    {"nineteen", 1900},
                                                                                    {"twenty", 2000}}};

// Second words of a two-word bare year ("ten" to "nineteen" first, then the tens).
constexpr std::array<std::string_view, 18> kBareYearSeconds{
    "ten",      "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
    "nineteen", "twenty", "thirty", "forty",    "fifty",    "sixty",   "seventy", "eighty",    "ninety"};
// Counts the entries "ten" to "nineteen" at the front of kBareYearSeconds. bare_year compares
// positions with it, so it must change together with the table.
constexpr std::size_t kBareYearTeenSeconds = 10;

// First words of a bare year: "eleven" to "nineteen" take any second word, "twenty" only
// a teen one; a year of three or more words may start with any of them.
constexpr std::array<std::string_view, 10> kBareYearFirsts{"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                                           "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

// Compares whole keys, so a key may be a phrase, such as "twenty one" in kDecadeCenturies.
template <typename Table>
std::optional<std::int64_t> value_of(const Table& table, std::string_view word) {
  for (const auto& [key, value] : table) {
    if (key == word) return value;
  }
  return std::nullopt;
}

bool month_name(std::string_view word) { return is_listed(kMonths, word); }

// Both bounds are inclusive. Nothing in gives nothing out, so callers can wrap a number reading
// without testing it first.
std::optional<std::int64_t> in_range(std::optional<std::int64_t> value, std::int64_t low, std::int64_t high) {
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

std::optional<std::int64_t> plus_number(std::int64_t base, std::string_view words) {
  const auto n = cardinal::words_to_i64(words);
  if (!n) return std::nullopt;
  // The spoken number can be any 64-bit value, so the sum goes through checked_add.
  return checked_add(base, *n);
}

std::optional<std::int64_t> thousand_year(std::string_view text, std::int64_t base, bool drop_and) {
  // Both "two thousand" and "one thousand" are 12 characters long. "two thousand and five" leaves
  // "and five", then "five", and gives 2005; with nothing left, the base itself is the year.
  std::string_view rest = trim(text.substr(12));
  if (drop_and) {
    while (rest.starts_with("and ")) rest.remove_prefix(4);
    rest = trim(rest);
  }
  if (rest.empty()) return base;
  return plus_number(base, rest);
}

// Tries the "thousand" forms, then a century word with a two-digit remainder, then a plain
// cardinal. "nineteen eighty four" takes the second way: 1900 + 84 = 1984.
std::optional<std::int64_t> parse_year(std::string_view text) {
  const Words words = split_words(text);
  if (words.empty()) return std::nullopt;
  if (text.size() >= 12 && text.starts_with("two thousand")) return thousand_year(text, 2000, true);
  if (text.size() >= 12 && text.starts_with("one thousand")) return thousand_year(text, 1000, false);
  if (words.size() >= 2) {
    if (const auto century = value_of(kYearCenturies, words[0])) {
      const std::string rest = join_words(words, 1);
      // A spoken zero is cut off before the rest is read: "nineteen oh five" gives 1900 + 5 =
      // 1905. This returns at once, so an unreadable remainder declines the year.
      if (rest.starts_with("oh ")) return plus_number(*century, std::string_view(rest).substr(3));
      if (rest.starts_with("o ")) return plus_number(*century, std::string_view(rest).substr(2));
      // A remainder above 99 is not the second half of a year. For "nineteen hundred" it reads as
      // 100, so the text falls through to the plain cardinal below, which gives 1900.
      if (const auto n = in_range(cardinal::words_to_i64(rest), 0, 99)) return *century + *n;
    }
  }
  // The lower bound keeps small numbers from passing as years, which lets month_first go on to
  // read "five" in "january five" as a day.
  return in_range(cardinal::words_to_i64(text), 100, 9999);
}

// The ASCII digits of the ordinal reading of `words`, or nothing.
std::optional<std::string> ordinal_day(std::string_view words) {
  const auto written = ordinal::parse(words);
  if (!written) return std::nullopt;
  std::string digits;
  // Drops the letters of the written ordinal, so "22nd" gives "22".
  std::copy_if(written->begin(), written->end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

std::optional<std::string> quarter(std::string_view lower) {
  // The shortest prefixes have 17 characters, so nothing this short can match.
  if (lower.size() <= 16) return std::nullopt;
  for (const auto& [prefix, written] : kQuarterPrefixes) {
    if (!lower.starts_with(prefix)) continue;
    // "second quarter of twenty twenty two" leaves "twenty twenty two", read as 2000 + 22, and
    // gives "Q2 2022".
    const auto year = parse_year(lower.substr(prefix.size()));
    if (!year) return std::nullopt;
    return std::string(written) + " " + to_decimal(*year);
  }
  return std::nullopt;
}

std::optional<std::string> era(std::string_view lower) {
  if (lower.size() <= 3) return std::nullopt;
  for (const auto& [suffix, written] : kEraSuffixes) {
    // The suffixes begin with a space, so the era has to be a separate word: "abc" does not match.
    if (!lower.ends_with(suffix)) continue;
    const std::string_view prefix = lower.substr(0, lower.size() - suffix.size());
    const Words words = split_words(prefix);
    std::optional<std::int64_t> value;
    // Tries the first word as the century and the rest as the last two digits: "ten sixty six ad"
    // gives 10 * 100 + 66, written "1066AD".
    if (words.size() >= 2) {
      const auto first = in_range(cardinal::words_to_i64(words[0]), 1, 99);
      const auto second = in_range(cardinal::words_to_i64(join_words(words, 1)), 0, 99);
      if (first && second) value = *first * 100 + *second;
    }
    // Otherwise the prefix is one number. In "five hundred bc" the second part reads as 100, above
    // the limit of 99, so the whole is read as 500 and written "500BC".
    if (!value) value = cardinal::words_to_i64(prefix);
    if (!value) return std::nullopt;
    return to_decimal(*value) + std::string(written);
  }
  return std::nullopt;
}

std::optional<std::string> decade(std::string_view lower) {
  for (const auto& [word, value] : kDecades) {
    if (!lower.ends_with(word)) continue;
    // "nineteen eighties" leaves "nineteen", and 19 and 80 are written side by side as "1980s".
    // With nothing before it, "eighties" gives "80s".
    const std::string_view before = trim(lower.substr(0, lower.size() - word.size()));
    if (before.empty()) return to_decimal(value) + "s";
    const auto century = value_of(kDecadeCenturies, before);
    // Other leading words decline the decade, so "the eighties" is not rewritten.
    if (!century) return std::nullopt;
    return to_decimal(*century) + to_decimal(value) + "s";
  }
  return std::nullopt;
}

// The month as the input wrote it: its first word whose lowercase form is the month.
std::string written_month(const Words& input_words, std::string_view month) {
  for (const auto word : input_words) {
    if (lowercase(word) == month) return std::string(word);
  }
  return std::string(month);
}

// Handles "the <ordinal> of <month>" with an optional year. The day is written first and "the" and
// "of" are dropped: "the fifth of July twenty twenty" gives "5 July 2020".
std::optional<std::string> ordinal_of_month(const Words& input_words, std::string_view lower) {
  if (!lower.starts_with("the ")) return std::nullopt;
  const std::string_view after = lower.substr(4);
  const auto of = after.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  const auto day = ordinal_day(after.substr(0, of));
  if (!day) return std::nullopt;
  const Words words = split_words(after.substr(of + 4));
  if (words.empty() || !month_name(words[0])) return std::nullopt;
  std::string out = *day + " " + written_month(input_words, words[0]);
  if (words.size() == 1) return out;
  const auto year = parse_year(join_words(words, 1));
  // Words after the month that are not a year decline the whole span, so none are lost silently.
  if (!year) return std::nullopt;
  return out + " " + to_decimal(*year);
}

// Appends the year read from the words starting at `from`. No words left means the head stands
// alone; words that do not form a year decline the result.
std::optional<std::string> with_year(std::string head, const Words& words, std::size_t from) {
  if (from >= words.size()) return head;
  const auto year = parse_year(join_words(words, from));
  if (!year) return std::nullopt;
  return head + " " + to_decimal(*year);
}

// Patterns 5 to 7: a month name first, then a year, an ordinal day or a cardinal day.
std::optional<std::string> month_first(const Words& input_words, const Words& words) {
  if (words.size() < 2 || !month_name(words[0])) return std::nullopt;
  // Taken from the original words to keep the letter case. The index is valid because parse has
  // checked that both lists have the same length.
  const std::string month(input_words[0]);
  // The year reading has priority over a day: "january twenty twenty" gives "january 2020".
  if (const auto year = parse_year(join_words(words, 1))) {
    return month + " " + to_decimal(*year);
  }
  // The ordinal day may take one to three words. The search goes on when a shorter span is no
  // ordinal, and also when the words after it are not a year.
  for (std::size_t i = 2; i <= std::min<std::size_t>(4, words.size()); ++i) {
    const auto day = ordinal_day(join_words(words, 1, i));
    if (!day) continue;
    if (auto written = with_year(month + " " + *day, words, i)) return written;
  }
  // A cardinal day is a single word from 1 to 31, and the rest must be a year: "july four nineteen
  // seventy six" gives "july 4 1976".
  const auto day = in_range(cardinal::words_to_i64(words[1]), 1, 31);
  if (!day) return std::nullopt;
  return with_year(month + " " + to_decimal(*day), words, 2);
}

// Checks the shape before reading, because parse_year alone accepts plain numbers too. Without the
// check, "one two three four" would be taken here as 1234 before the telephone class is offered
// it.
std::optional<std::string> bare_year(std::string_view lower, const Words& words) {
  if (lower.size() >= 12 && (lower.starts_with("two thousand") || lower.starts_with("one thousand"))) {
    const auto year = parse_year(lower);
    if (!year) return std::nullopt;
    return to_decimal(*year);
  }
  bool year_shape = false;
  if (words.size() == 2) {
    const auto second = std::find(kBareYearSeconds.begin(), kBareYearSeconds.end(), words[1]);
    // When the word is not found, second is the end position, which lies past the teens, so the
    // comparison is false. "twenty nineteen" passes and gives 2019, while "twenty twenty" is
    // declined.
    const bool teen_second = second < kBareYearSeconds.begin() + kBareYearTeenSeconds;
    year_shape = second != kBareYearSeconds.end() && is_listed(kBareYearFirsts, words[0]) &&
                 (words[0] != "twenty" || teen_second);
  } else if (words.size() >= 3) {
    // With three or more words, "twenty" needs no teen after it: "twenty twenty one" gives 2021.
    // parse_year still has the final say on the remaining words.
    year_shape = is_listed(kBareYearFirsts, words[0]);
  }
  if (!year_shape) return std::nullopt;
  const auto year = parse_year(lower);
  if (!year) return std::nullopt;
  return to_decimal(*year);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string_view input = trim(text);
  const std::string lower = lowercase(input);
  const Words input_words = split_words(input);
  const Words words = split_words(lower);
  // The month patterns pair words of the two lists, so a span whose word count changes on
  // lowercasing is declined.
  if (input_words.size() != words.size()) return std::nullopt;
  if (auto written = quarter(lower)) return written;
  if (auto written = era(lower)) return written;
  if (auto written = decade(lower)) return written;
  if (auto written = ordinal_of_month(input_words, lower)) return written;
  if (auto written = month_first(input_words, words)) return written;
  return bare_year(lower, words);
}

}  // namespace dravo::text_processing::itn::en::date
