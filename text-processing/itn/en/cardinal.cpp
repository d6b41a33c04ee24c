/*
 * Turns spoken cardinal words into a signed 128-bit value, and that value into text for the
 * cardinal class. The text is lowercased, split and stripped of fillers, then read as a digit
 * sequence, as a "nineteen hundred" form or as a general sum of groups. Sums and products go
 * through checked helpers, so overflow gives nothing instead of a wrong number.
 */
#include "text-processing/itn/en/cardinal.h"

#include <vector>

#include "text-processing/itn/en/number_words.h"

namespace dravo::text_processing::itn::en::cardinal {
namespace {

using Words = std::vector<std::string_view>;

// The builtin reports a sum outside the range, where a plain signed addition would be undefined
// behaviour.
std::optional<Int128> add(Int128 a, Int128 b) {
  Int128 out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<Int128> mul(Int128 a, Int128 b) {
  Int128 out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Two or more digit words written side by side ("one two three" gives 123).
std::optional<Int128> read_digit_sequence(const Words& words) {
  Int128 value = 0;
  for (const auto word : words) {
    const auto digit = digit_char(word);
    if (!digit) return std::nullopt;
    const auto shifted = mul(value, 10);
    if (!shifted) return std::nullopt;
    const auto next = add(*shifted, *digit - '0');
    if (!next) return std::nullopt;
    value = *next;
  }
  return value;
}

bool all_digit_words(const Words& words) {
  for (const auto word : words) {
    if (!digit_char(word)) return false;
  }
  return true;
}

// A teen (11 to 19) or a tens word: the first word of "nineteen hundred ...".
std::optional<Int128> hundreds_lead(std::string_view word) {
  if (const auto one = cardinal_one(word); one && *one >= 11 && *one <= 19) return *one;
  if (const auto ten = cardinal_ten(word)) return *ten;
  return std::nullopt;
}

// total holds the finished scales and group the part still being built. "two million three hundred
// thousand" sets total to 2000000, builds group as 3 and then 300, and the last word adds 300000,
// giving 2300000.
std::optional<Int128> accumulate(const Words& words) {
  Int128 total = 0;
  Int128 group = 0;
  for (const auto word : words) {
    std::optional<Int128> next;
    if (auto small = cardinal_one(word); small || (small = cardinal_ten(word))) {
      next = add(group, *small);
      if (!next) return std::nullopt;
      group = *next;
    } else if (word == "hundred") {
      // A "hundred" with nothing before it counts as one hundred, so "hundred five" gives 105.
      next = mul(group > 1 ? group : 1, 100);
      if (!next) return std::nullopt;
      group = *next;
    } else if (const auto scale = cardinal_scale(word)) {
      const auto scaled = mul(group > 1 ? group : 1, *scale);
      if (!scaled || !(next = add(total, *scaled))) return std::nullopt;
      total = *next;
      group = 0;
    } else {
      return std::nullopt;
    }
  }
  return add(total, group);
}

// The reading of words already lower-cased, split and free of fillers.
std::optional<Int128> read(const Words& words) {
  if (words.empty()) return std::nullopt;
  // Must come before accumulate, which would add "one two three" up to 6.
  if (words.size() >= 2 && all_digit_words(words)) return read_digit_sequence(words);
  if (words.size() >= 2 && words[1] == "hundred") {
    if (const auto lead = hundreds_lead(words[0])) {
      if (words.size() == 2) return mul(*lead, 100);
      // The words after "hundred" are read afresh, so "nineteen hundred oh five" gives 1900 + 5.
      // If they cannot be read, control falls through to accumulate.
      if (const auto rest = read(Words(words.begin() + 2, words.end()))) {
        if (const auto lead_hundreds = mul(*lead, 100)) return add(*lead_hundreds, *rest);
        return std::nullopt;
      }
    }
  }
  return accumulate(words);
}

}  // namespace

std::optional<Int128> words_to_number(std::string_view text) {
  // The words are views, so this string has to outlive the call to read.
  const std::string lower = lowercase(text);
  Words words;
  for (const auto word : split_words(lower)) {
    if (word != "a" && word != "and") words.push_back(word);
  }
  return read(words);
}

std::optional<std::int64_t> words_to_i64(std::string_view text) {
  const auto value = words_to_number(text);
  if (!value) return std::nullopt;
  return to_i64(*value);
}

std::optional<std::string> parse(std::string_view text) {
  const std::string_view t = trim(text);
  const std::string l = lowercase(t);
  if (l == "zero") return std::string(t);
  // A lone capitalised "Twelve" stays a word, while "twelve" becomes 12.
  if (!t.empty() && is_upper_case(code_point_at(t, 0)) && !contains(t, " ") && l == "twelve") {
    return std::string(t);
  }
  std::string_view words = l;
  bool negative = false;
  // The space is part of the sign, so a bare "minus" is not taken as one, and at most one sign is
  // removed.
  for (const std::string_view sign : {"minus ", "negative "}) {
    if (words.starts_with(sign)) {
      negative = true;
      words.remove_prefix(sign.size());
      break;
    }
  }
  const auto value = words_to_number(words);
  if (!value) return std::nullopt;
  return (negative ? "-" : "") + to_decimal(*value);
}

}  // namespace dravo::text_processing::itn::en::cardinal
