#include "text-processing/itn/en/money.h"

#include <array>
#include <cstdint>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/number_words.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::money {
namespace {

// MONEY_SCALES, in the order they are tried.
constexpr std::array<std::string_view, 3> kMoneyScales{"trillion", "billion", "million"};

struct ForeignCurrency {
  std::string_view word;
  std::string_view prefix;  // written before the number
  bool word_after;          // the word stays after the scale
  bool decimals;            // "point" numbers are read
};

// Currencies of the scaled forms, in the order they are tried.
constexpr std::array<ForeignCurrency, 3> kForeignCurrencies{{
    {"won", "\xE2\x82\xA9", false, false},
    {"yen", "\xC2\xA5", false, false},
    {"yuan", "", true, true},
}};

// Connectors of the dollars-and-cents forms, in the order they are tried.
constexpr std::array<std::string_view, 3> kDollarConnectors{" united states dollars and ", " dollar and ",
                                                            " dollars and "};

std::optional<std::string> amount_text(std::string_view words) {
  const auto value = cardinal::words_to_i64(words);
  if (!value) return std::nullopt;
  return to_decimal(*value);
}

// The digits of the words after "point"; every word must be a digit word. No word at all
// is no number.
std::optional<std::string> point_digits(std::string_view words) {
  std::string digits;
  for (const auto word : split_words(words)) {
    const auto digit = digit_char(word);
    if (!digit) return std::nullopt;
    digits.push_back(*digit);
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

// "<integer words> point <digit words>" as "integer.digits".
std::optional<std::string> integer_point_digits(std::string_view words, std::size_t point_at) {
  const auto integer = amount_text(words.substr(0, point_at));
  const auto digits = point_digits(words.substr(point_at + 7));
  if (!integer || !digits) return std::nullopt;
  return *integer + "." + *digits;
}

// The number of a scaled form: "point" read once when it occurs exactly once.
std::optional<std::string> scaled_number(std::string_view words, bool decimals) {
  if (decimals && count_occurrences(words, " point ") == 1) {
    return integer_point_digits(words, words.find(" point "));
  }
  return amount_text(words);
}

std::string dollars_and_cents(std::int64_t dollars, std::int64_t cents) {
  return "$" + to_decimal(dollars) + "." + to_decimal_padded(cents, 2);
}

std::optional<std::string> scaled_foreign(std::string_view l) {
  for (const auto& currency : kForeignCurrencies) {
    for (const auto scale : kMoneyScales) {
      const std::string suffix = " " + std::string(scale) + " " + std::string(currency.word);
      if (!l.ends_with(suffix)) continue;
      const auto number = scaled_number(strip_suffixes(l, suffix), currency.decimals);
      if (!number) return std::nullopt;
      std::string out = std::string(currency.prefix) + *number + " " + std::string(scale);
      if (currency.word_after) out += " " + std::string(currency.word);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<std::string> scaled_dollars(std::string_view t, const Lowered& lowered) {
  const std::string_view l = lowered.view();
  constexpr std::string_view kDollars = " dollars";
  for (const auto scale : kMoneyScales) {
    const std::string suffix = " " + std::string(scale) + std::string(kDollars);
    if (!l.ends_with(suffix)) continue;
    const std::size_t scale_end = l.size() - kDollars.size();
    const std::size_t scale_start = scale_end - scale.size();
    const std::size_t from = lowered.source_floor(scale_start);
    const std::string_view scale_text = t.substr(from, lowered.source_ceil(scale_end) - from);
    const auto number = scaled_number(l.substr(0, l.size() - suffix.size()), true);
    if (!number) return std::nullopt;
    return "$" + *number + " " + std::string(scale_text);
  }
  return std::nullopt;
}

std::optional<std::string> decimal_dollars(std::string_view l) {
  if (l.size() <= 7 || !l.ends_with(" dollars") || !contains(l, " point ")) return std::nullopt;
  const std::string_view words = l.substr(0, l.size() - 8);
  const auto at = words.find(" point ");
  if (at == std::string_view::npos) return std::nullopt;
  const auto number = integer_point_digits(words, at);
  if (!number) return std::nullopt;
  return "$" + *number;
}

std::optional<std::string> point_only_dollars(std::string_view l) {
  if (l.size() < 14 || !l.starts_with("point ") || !l.ends_with(" dollars")) return std::nullopt;
  const auto digits = point_digits(l.substr(6, l.size() - 14));
  if (!digits) return std::nullopt;
  return "$." + *digits;
}

struct ConnectorResult {
  bool applied = false;
  std::optional<std::string> written;
};

ConnectorResult connector_cents(std::string_view l) {
  for (const auto connector : kDollarConnectors) {
    const auto at = l.find(connector);
    if (at == std::string_view::npos) continue;
    std::string_view after = l.substr(at + connector.size());
    if (!after.ends_with(" cents") && !after.ends_with(" cent")) continue;
    if (after.ends_with(" cents")) after.remove_suffix(6);
    if (after.ends_with(" cent")) after.remove_suffix(5);
    const auto dollars = cardinal::words_to_i64(l.substr(0, at));
    const auto cents = cardinal::words_to_i64(after);
    if (!dollars || !cents) return {true, std::nullopt};
    return {true, dollars_and_cents(*dollars, *cents)};
  }
  return {};
}

std::optional<std::string> bare_cents(std::string_view l) {
  constexpr std::string_view kDollars = " dollars ";
  const auto at = l.find(kDollars);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view after = l.substr(at + kDollars.size());
  const bool spoken_cents = after.ends_with(" cents");
  const auto cents = cardinal::words_to_i64(spoken_cents ? after.substr(0, after.size() - 6) : after);
  const auto dollars = cardinal::words_to_i64(l.substr(0, at));
  if (!dollars || !cents) return std::nullopt;
  // A bare value after "dollars" counts as cents only from 1 to 99.
  if (!spoken_cents && (*cents < 1 || *cents > 99)) return std::nullopt;
  return dollars_and_cents(*dollars, *cents);
}

std::optional<std::int64_t> dollar_amount(std::string_view words_text) {
  const auto words = split_words(words_text);
  if (words.size() >= 2 && words.back() == "hundred") {
    if (const auto v = cardinal::words_to_i64(join_words(words, 0, words.size() - 1))) {
      return checked_mul(*v, 100);
    }
  }
  if (words.size() >= 2) {
    const auto digit = digit_char(words[0]);
    if (digit && *digit != '0') {
      const auto d = cardinal::words_to_i64(words[0]);
      const auto r = cardinal::words_to_i64(join_words(words, 1));
      if (d && r && *r >= 10 && *r < 100) return checked_add(*d * 100, *r);
    }
  }
  return cardinal::words_to_i64(words_text);
}

std::optional<std::string> whole_dollars(std::string_view l) {
  if (l == "one dollar") return "$1";
  std::optional<std::int64_t> amount;
  if (l.ends_with(" dollar")) {
    amount = dollar_amount(l.substr(0, l.size() - 7));
  } else if (l.ends_with(" dollars")) {
    amount = dollar_amount(l.substr(0, l.size() - 8));
  }
  if (!amount) return std::nullopt;
  return "$" + to_decimal(*amount);
}

std::optional<std::string> cents_only(std::string_view l) {
  if (l == "one cent") return "$0.01";
  if (!l.ends_with(" cents")) return std::nullopt;
  const auto cents = cardinal::words_to_i64(l.substr(0, l.size() - 6));
  if (!cents) return std::nullopt;
  return "$0." + to_decimal_padded(*cents, 2);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string_view t = trim(text);
  const Lowered lowered(t);
  const std::string_view l = lowered.view();
  if (l == "one dollars") return std::nullopt;
  if (auto written = scaled_foreign(l)) return written;
  if (auto written = scaled_dollars(t, lowered)) return written;
  if (auto written = decimal_dollars(l)) return written;
  if (auto written = point_only_dollars(l)) return written;
  auto connector = connector_cents(l);
  if (connector.written) return connector.written;
  if (!connector.applied) {
    if (auto written = bare_cents(l)) return written;
  }
  if (auto written = whole_dollars(l)) return written;
  return cents_only(l);
}

}  // namespace dravo::text_processing::itn::en::money
