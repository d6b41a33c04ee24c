/*
 * Produces the written form of a span by repairing its encoding if needed, trimming it and walking
 * a fixed table of parser functions until one answers. The order of that table is what settles
 * spans that several classes could read. When none answers, the trimmed span itself is the result.
 */
#include "text-processing/inverse_normalize.h"

#include <array>
#include <optional>

#include "text-processing/custom_rules.h"
#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/date.h"
#include "text-processing/itn/en/decimal.h"
#include "text-processing/itn/en/electronic.h"
#include "text-processing/itn/en/fraction.h"
#include "text-processing/itn/en/measure.h"
#include "text-processing/itn/en/money.h"
#include "text-processing/itn/en/ordinal.h"
#include "text-processing/itn/en/punctuation.h"
#include "text-processing/itn/en/telephone.h"
#include "text-processing/itn/en/time.h"
#include "text-processing/itn/en/whitelist.h"
#include "text-processing/itn/en/word.h"
#include "text-processing/text.h"

namespace dravo::text_processing {
namespace {

using ClassParser = std::optional<std::string> (*)(std::string_view);

// The classes in the order they are offered a span; an earlier class wins.
constexpr std::array<ClassParser, 14> kClassOrder{
    custom_rules::parse,     itn::en::whitelist::parse, itn::en::punctuation::parse, itn::en::word::parse,
    itn::en::time::parse,    itn::en::date::parse,      itn::en::money::parse,       itn::en::measure::parse,
    itn::en::decimal::parse, itn::en::telephone::parse, itn::en::electronic::parse,  itn::en::fraction::parse,
    itn::en::ordinal::parse, itn::en::cardinal::parse,
};

bool is_second_in_any_case(std::string_view t) {
  constexpr std::string_view kSecond = "second";
  if (t.size() != kSecond.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (ascii_lower(t[i]) != kSecond[i]) return false;
  }
  return true;
}

std::string normalize_valid(std::string_view text, bool second_as_word) {
  const std::string_view t = trim(text);
  // Only the ordinal parser is left out, recognised by its function address; the others still see
  // the word, so a user rule for "second" keeps working.
  const bool skip_ordinal = second_as_word && is_second_in_any_case(t);
  for (const ClassParser parse : kClassOrder) {
    if (skip_ordinal && parse == &itn::en::ordinal::parse) continue;
    if (auto written = parse(t)) return std::move(*written);
  }
  // The parsers leave t untouched, so a declined span keeps its letter case: "  My Code  " gives
  // "My Code".
  return std::string(t);
}

}  // namespace

std::string inverse_normalize(std::string_view text, bool second_as_word) {
  if (is_valid_utf8(text)) return normalize_valid(text, second_as_word);
  // The repaired string is a temporary that lives until the full expression ends, so the view
  // stays valid throughout the call.
  return normalize_valid(repair_utf8(text), second_as_word);
}

}  // namespace dravo::text_processing
