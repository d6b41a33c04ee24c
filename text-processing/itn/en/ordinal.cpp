/*
 * Reads the last word as an ordinal and the words before it as a cardinal, joins the two values in
 * 64 bits and appends the English suffix.
 */
#include "text-processing/itn/en/ordinal.h"

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/number_words.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::ordinal {
namespace {

std::string_view suffix_for(std::int64_t n) {
  const std::int64_t last = n % 10;
  const std::int64_t last_two = n % 100;
  // Must come before the last-digit tests, or 111 would end in "st" and 12 in "nd".
  if (last_two >= 11 && last_two <= 13) return "th";
  if (last == 1) return "st";
  if (last == 2) return "nd";
  if (last == 3) return "rd";
  return "th";
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string lower = lowercase(text);
  const auto words = split_words(lower);
  if (words.empty()) return std::nullopt;
  const auto last = ordinal_word(words.back());
  if (!last) return std::nullopt;
  std::int64_t n = last->value;
  if (words.size() > 1) {
    const auto read = cardinal::words_to_number(join_words(words, 0, words.size() - 1));
    if (!read) return std::nullopt;
    const auto p = to_i64(*read);
    if (!p) return std::nullopt;
    std::optional<std::int64_t> combined;
    if (last->scale) {
      combined = checked_mul(*p, last->value);
    } else if (*p % (last->value < 10 ? 10 : 100) == 0) {
      combined = checked_add(*p, last->value);
    }
    // Empty after an overflow as well as after a clash of digits.
    if (!combined) return std::nullopt;
    n = *combined;
  }
  return to_decimal(n) + std::string(suffix_for(n));
}

}  // namespace dravo::text_processing::itn::en::ordinal
