#include "text-processing/itn/en/decimal.h"

#include <array>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/number_words.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::decimal {
namespace {

// Scale words that keep their place after the number, checked in this order.
constexpr std::array<std::string_view, 4> kScaleWords{"trillion", "billion", "million", "thousand"};

std::optional<std::string> cardinal_as_i64(std::string_view words) {
  const auto value = cardinal::words_to_i64(words);
  if (!value) return std::nullopt;
  return to_decimal(*value);
}

std::optional<std::string> scale_form(std::string_view t, const Lowered& lowered) {
  const std::string_view l = lowered.view();
  for (const auto scale : kScaleWords) {
    if (!l.ends_with(scale)) continue;
    const std::string_view number_words = trim(l.substr(0, l.size() - scale.size()));
    const std::string_view scale_text = t.substr(lowered.source_floor(l.size() - scale.size()));
    const auto number =
        contains(number_words, " point ") ? parse_point_decimal(number_words) : cardinal_as_i64(number_words);
    if (number) return *number + " " + std::string(scale_text);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string_view t = trim(text);
  const Lowered lowered(t);
  if (auto scaled = scale_form(t, lowered)) return scaled;
  return parse_point_decimal(lowered.view());
}

std::optional<std::string> parse_point_decimal(std::string_view lower) {
  std::string_view rest = lower;
  bool negative = false;
  if (rest.size() > 5 && rest.starts_with("minus ")) {
    negative = true;
    rest.remove_prefix(6);
  } else if (rest.size() >= 9 && rest.starts_with("negative ")) {
    negative = true;
    rest.remove_prefix(9);
  }
  std::string integer;
  std::string_view fraction_words;
  if (rest.size() > 5 && rest.starts_with("point ")) {
    fraction_words = rest.substr(6);
  } else {
    const auto at = rest.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view integer_words = rest.substr(0, at);
    fraction_words = rest.substr(at + 7);
    if (!integer_words.empty()) {
      auto read = cardinal_as_i64(integer_words);
      if (!read) return std::nullopt;
      integer = std::move(*read);
    }
  }
  std::string digits;
  for (const auto word : split_words(fraction_words)) {
    if (const auto digit = digit_char(word)) {
      digits.push_back(*digit);
    } else if (const auto value = cardinal::words_to_number(word)) {
      digits += to_decimal(*value);
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  return (negative ? "-" : "") + integer + "." + digits;
}

}  // namespace dravo::text_processing::itn::en::decimal
