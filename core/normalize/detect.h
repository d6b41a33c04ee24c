// Span detection: splits recognised text into lower-cased word tokens and finds the
// stretches a person would write differently (addresses, digit runs, times, money,
// percentages, durations, measures, ordinals, years, decimals, cardinals). Conservative:
// a lone small number ("two people"), a lone ordinal ("first") or a quoted number stays
// as spoken. Each span carries what its rendering needs. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/normalize/lexicon.h"
#include "core/normalize/policy.h"
#include "core/normalize/span.h"

namespace dravo::normalize {

struct Token {
  std::string text;  // lower-cased (full Unicode)
  size_t start = 0;  // byte offsets in the input
  size_t end = 0;
  bool break_after = false;  // a sentence or clause mark follows (word's last piece)
  bool comma_after = false;  // a comma follows (word's last piece)
  bool has_digit = false;    // an ASCII digit in the piece
  bool quoted = false;       // inside double quotation marks
  bool capital = false;      // the piece begins with an ASCII capital letter
  bool operator==(const Token&) const = default;
};

struct IntegerValue {
  uint64_t value;
  bool operator==(const IntegerValue&) const = default;
};
struct DecimalValue {
  uint64_t integer;
  std::string fraction;  // ASCII digits
  bool operator==(const DecimalValue&) const = default;
};
struct OrdinalValue {
  uint64_t value;
  bool operator==(const OrdinalValue&) const = default;
};
struct YearValue {
  uint32_t value;
  bool operator==(const YearValue&) const = default;
};
struct DigitsValue {
  std::vector<uint8_t> digits;  // each 0-9
  bool operator==(const DigitsValue&) const = default;
};
using SpanValue = std::variant<std::monostate, IntegerValue, DecimalValue, OrdinalValue, YearValue, DigitsValue>;

// `None`: a time without a marker; `NotTime`: the mark of every non-time span.
enum class Meridiem : uint8_t { Am = 0, Pm = 1, TwentyFourHour = 2, None = 3, NotTime = 4 };

struct DetectedSpan {
  bool has_minor = false;                // money: cents were said
  uint64_t minor = 0;                    // money: 0-99
  std::vector<size_t> groups;            // digits: spoken group sizes
  std::optional<std::string> unit_text;  // measure.words: unit words; duration: the unit
  SpanValue value;
  std::string_view measure_symbol;   // measure.symbol
  std::optional<bool> unit_spacing;  // measure: space before the symbol; none = number only
  std::string_view kind;             // the rule that fired
  size_t first_token = 0;
  size_t end_token = 0;  // index after the last token
  uint32_t hour = 0;
  uint32_t minute = 0;
  Meridiem meridiem = Meridiem::NotTime;
  std::optional<Currency> currency;
  SpanClass span_class = SpanClass::Cardinal;
};

std::vector<Token> tokenize(std::string_view text);

// Spans in order of their first token, never overlapping. Reads `email_without_cue`
// and `keep_unit_words` of the policy.
std::vector<DetectedSpan> detect(const std::vector<Token>& tokens, const LocalePolicy& policy);

std::optional<Meridiem> meridiem(std::string_view word);

}  // namespace dravo::normalize
