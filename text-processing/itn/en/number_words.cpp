/*
 * Maps single English number words to their values through hash tables, one for each kind of word.
 * The public functions are thin lookups over these tables and give an empty optional for a word
 * that is not listed. Keys are lower case and compared exactly, so callers must lowercase and
 * split the text first. Combining several words into one number is left to the callers.
 */
#include "text-processing/itn/en/number_words.h"

#include <unordered_map>

namespace dravo::text_processing::itn::en {
namespace {

// The keys are views of string literals, which live as long as the program, so the tables own no
// text. A key built from a temporary string would dangle.
template <typename T>
using WordTable = std::unordered_map<std::string_view, T>;

// The values run from 0 to 19 without a gap, and both digit_char and is_teen_word pick their part
// of that range by value. A larger entry here would also count as a teen word.
const WordTable<std::int64_t>& cardinal_ones() {
  static const WordTable<std::int64_t> table{{"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},
                                             {"four", 4},     {"five", 5},       {"six", 6},       {"seven", 7},
                                             {"eight", 8},    {"nine", 9},       {"ten", 10},      {"eleven", 11},
                                             {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15},
                                             {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
  return table;
}

const WordTable<std::int64_t>& cardinal_tens() {
  static const WordTable<std::int64_t> table{{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                                             {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
  return table;
}

// Needs n of zero or more, since a negative n would never reach the end of the recursion. The
// largest power that fits a signed 128-bit integer is 38.
constexpr Int128 pow10(int n) { return n == 0 ? 1 : 10 * pow10(n - 1); }

// The values are 128 bits wide because "sextillion" is 10^21, while a signed 64-bit integer ends
// near 9.2 x 10^18.
const WordTable<Int128>& cardinal_scales() {
  static const WordTable<Int128> table{
      {"hundred", 100},        {"thousand", pow10(3)},     {"million", pow10(6)},      {"billion", pow10(9)},
      {"trillion", pow10(12)}, {"quadrillion", pow10(15)}, {"quintillion", pow10(18)}, {"sextillion", pow10(21)},
      {"lakh", 100000},        {"crore", 10000000}};
  return table;
}

const WordTable<std::int64_t>& ordinal_ones() {
  static const WordTable<std::int64_t> table{
      {"zeroth", 0},     {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},
      {"fifth", 5},      {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
      {"tenth", 10},     {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
      {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}};
  return table;
}

const WordTable<std::int64_t>& ordinal_tens() {
  static const WordTable<std::int64_t> table{{"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40},
                                             {"fiftieth", 50},  {"sixtieth", 60},  {"seventieth", 70},
                                             {"eightieth", 80}, {"ninetieth", 90}};
  return table;
}

// These stop at "billionth", so 64 bits are enough here, unlike for the cardinal scales.
const WordTable<std::int64_t>& ordinal_scales() {
  static const WordTable<std::int64_t> table{
      {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
  return table;
}

// Returns a copy of the value, and a missing word is told apart from a stored zero: "zero" gives
// 0, "apple" gives nothing.
template <typename T>
std::optional<T> look_up(const WordTable<T>& table, std::string_view word) {
  const auto it = table.find(word);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<char> digit_char(std::string_view word) {
  // "o" and "oh" are not in the cardinal table, so they have to be caught before the lookup.
  if (word == "o" || word == "oh" || word == "zero") return '0';
  const auto value = look_up(cardinal_ones(), word);
  // The table also holds "ten" to "nineteen", which have no single digit. For "seven" the sum '0'
  // + 7 is the character '7'.
  if (value && *value >= 1 && *value <= 9) return static_cast<char>('0' + *value);
  return std::nullopt;
}

std::optional<std::int64_t> cardinal_one(std::string_view word) { return look_up(cardinal_ones(), word); }

std::optional<std::int64_t> cardinal_ten(std::string_view word) { return look_up(cardinal_tens(), word); }

std::optional<Int128> cardinal_scale(std::string_view word) { return look_up(cardinal_scales(), word); }

bool is_scale_word(std::string_view word) { return cardinal_scales().contains(word); }

// No word is in two of these tables, so the order does not change the answer. The flag tells the
// caller how to combine the value with the words before it: "hundredth" multiplies them, "first"
// is added.
std::optional<OrdinalWord> ordinal_word(std::string_view word) {
  if (const auto v = look_up(ordinal_ones(), word)) return OrdinalWord{*v, false};
  if (const auto v = look_up(ordinal_tens(), word)) return OrdinalWord{*v, false};
  if (const auto v = look_up(ordinal_scales(), word)) return OrdinalWord{*v, true};
  return std::nullopt;
}

bool is_tens_word(std::string_view word) { return cardinal_tens().contains(word); }

// No upper bound is needed, because the table behind cardinal_one ends at 19.
bool is_teen_word(std::string_view word) {
  const auto value = cardinal_one(word);
  return value && *value >= 10;
}

}  // namespace dravo::text_processing::itn::en
