/*
 * Turns a detected span into the text that replaces it, or into nothing when no written form fits
 * or the form equals what was spoken. `render` cuts out the spoken words with `span_text`, then
 * sends electronic spans to `render_electronic`, which works on the tokens and the text, and the
 * others to `written_form`, which needs only the span's value and the policy. An empty optional
 * from a renderer passes up and leaves the span without a rendering. Inverse normalisation serves
 * twice: it builds spoken addresses, and it supplies the second reading of the other spans.
 */
#include "core/normalize/render.h"

#include <fmt/format.h>

#include "core/normalize/word_lookup.h"
#include "text-processing/inverse_normalize.h"

namespace dravo::normalize {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The integer part is not grouped here, whatever its size. Without the leading zero, 0 and "5"
// give ".5".
std::string decimal(const DecimalValue& d, const LocalePolicy& policy) {
  if (d.integer == 0 && !policy.decimal_leading_zero) return "." + d.fraction;
  return std::to_string(d.integer) + "." + d.fraction;
}

// Yen and Yuan share "¥", so the written amount no longer tells them apart.
std::string_view currency_symbol(Currency c) {
  switch (c) {
    case Currency::Euro: return "€";
    case Currency::Pound: return "£";
    case Currency::Dollar: return "$";
    case Currency::Yen:
    case Currency::Yuan: return "¥";
    case Currency::Rupee: return "₹";
    case Currency::AustralianDollar: return "A$";
    case Currency::CanadianDollar: return "C$";
    case Currency::SwissFranc: return "CHF";
    case Currency::Rand: return "R";
    case Currency::Shekel: return "₪";
  }
  return "";
}

std::optional<std::string> render_ordinal(uint64_t n) {
  std::string_view suffix = "th";
  // 11 to 13 keep "th" in every hundred: 112 leaves 12 and gives "112th", while 121 leaves 21 and
  // gives "121st".
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + std::string(suffix);
}

// Amounts are grouped without regard to `group_threshold`, so 2500 dollars is "$2,500".
std::optional<std::string> render_money(const DetectedSpan& span, const LocalePolicy& policy) {
  if (!span.currency) return std::nullopt;
  std::string amount;
  if (auto* i = std::get_if<IntegerValue>(&span.value)) {
    amount = policy.group(i->value);
    // Two digits are needed: 5 dollars and 5 cents is "$5.05", not "$5.5". A decimal amount
    // already carries its fraction and ignores `minor`.
    if (span.has_minor) amount += fmt::format(".{:02}", span.minor);
  } else if (auto* d = std::get_if<DecimalValue>(&span.value)) {
    amount = policy.group(d->integer) + "." + d->fraction;
  } else {
    return std::nullopt;
  }
  // "CHF" is the one code made of letters alone, hence "CHF 20" beside "A$20".
  const std::string_view separator = *span.currency == Currency::SwissFranc ? " " : "";
  return std::string(currency_symbol(*span.currency)) + std::string(separator) + amount;
}

std::optional<std::string> render_time(const DetectedSpan& span, const LocalePolicy& policy) {
  const bool meridiem = span.meridiem == Meridiem::Am || span.meridiem == Meridiem::Pm;
  std::string marker;
  if (meridiem) {
    const bool am = span.meridiem == Meridiem::Am;
    marker = policy.uppercase_meridiem ? (am ? " AM" : " PM") : (am ? " am" : " pm");
  }
  // Comes before the switch, so this form is written even for a span marked `NotTime`. The minute
  // is not used.
  if (span.kind == "time.oclock") return fmt::format("{} o'clock{}", span.hour, marker);
  switch (span.meridiem) {
    case Meridiem::NotTime: return std::nullopt;
    case Meridiem::TwentyFourHour:
      return policy.pad_military_hour ? fmt::format("{:02}:{:02}", span.hour, span.minute)
                                      : fmt::format("{}:{:02}", span.hour, span.minute);
    default: break;
  }
  const std::string hour = policy.pad_hour ? fmt::format("{:02}", span.hour) : std::to_string(span.hour);
  // A full hour drops its minutes only next to AM or PM: "3 PM", but "3:00" without a marker.
  if (meridiem && span.minute == 0) return hour + marker;
  return fmt::format("{}:{:02}{}", hour, span.minute, marker);
}

// Group sizes of a digit run the speaker did not group.
std::vector<size_t> default_groups(size_t n) {
  if (n < 5) return {n};
  switch (n) {
    case 5: return {3, 2};
    case 6: return {3, 3};
    case 7: return {3, 4};
    case 8: return {4, 4};
    case 9: return {3, 3, 3};
    case 10: return {3, 3, 4};
    case 11: return {3, 4, 4};
    default: break;
  }
  // For 12 digits or more: k + 1 groups of three, then a rest of two to four digits, so no single
  // digit is left over. 13 gives k = 2 and 3-3-3-4; 14 gives k = 3 and 3-3-3-3-2.
  const size_t k = (n - 5) / 3;
  std::vector<size_t> groups(k + 1, 3);
  groups.push_back(n - 3 * (k + 1));
  return groups;
}

std::optional<std::string> render_digits(const DetectedSpan& span, const LocalePolicy& policy) {
  auto* d = std::get_if<DigitsValue>(&span.value);
  if (!d) return std::nullopt;
  // One spoken group says nothing about grouping, so fewer than two fall back to the default
  // sizes.
  const std::vector<size_t> groups = span.groups.size() >= 2 ? span.groups : default_groups(d->digits.size());
  std::string out;
  size_t at = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    // The groups must cover the digits exactly: this check stops a read past the end, and the one
    // after the loop refuses digits left over.
    if (at + groups[g] > d->digits.size()) return std::nullopt;
    if (g > 0) out += policy.digit_group_joiner;
    for (size_t k = 0; k < groups[g]; ++k) out += static_cast<char>('0' + d->digits[at + k]);
    at += groups[g];
  }
  if (at != d->digits.size()) return std::nullopt;
  return out;
}

// The ASCII letters and digits of `text`, lower-cased and concatenated.
std::string ascii_alnum_lower(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c)) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// A spoken address through the inverse text normalisation, refused when it loses or
// invents letters.
std::optional<std::string> spoken_address(const std::string& address) {
  std::string itn = text_processing::inverse_normalize(address);
  // Without a change, or without an "@" or a dot in the result, the text did not become an
  // address.
  if (itn == address || (itn.find('@') == std::string::npos && itn.find('.') == std::string::npos)) {
    return std::nullopt;
  }
  std::string letters;
  size_t i = 0;
  while (i < address.size()) {
    size_t j = address.find(' ', i);
    if (j == std::string::npos) j = address.size();
    std::string word = alnum_core_lowercase(std::string_view(address).substr(i, j - i));
    if (word != "at" && word != "dot") letters += word;
    i = j + 1;
  }
  if (letters != ascii_alnum_lower(itn)) return std::nullopt;
  return itn;
}

// Renders the words between two slashes. An empty segment is refused, and so are several words
// that do not form a number.
std::optional<std::string> render_path_segment(const std::vector<Token>& tokens, size_t from, size_t to) {
  if (from == to) return std::nullopt;
  std::vector<std::string_view> words;
  for (size_t k = from; k < to; ++k) words.push_back(tokens[k].text);
  // The year is tried first because "twenty twenty four" is 2024 as a year but no cardinal.
  if (auto y = year_value(words)) return std::to_string(*y);
  if (auto v = cardinal_value(words)) return std::to_string(*v);
  if (words.size() == 1) return std::string(words[0]);
  return std::nullopt;
}

std::optional<std::string> render_electronic(std::string_view text, const std::vector<Token>& tokens,
                                             const DetectedSpan& span) {
  size_t slash = span.first_token;
  while (slash < span.end_token && tokens[slash].text != "slash") ++slash;
  // Something must stand before the first slash; the code below reads the token at `slash - 1`.
  if (slash == span.first_token) return std::nullopt;
  std::string address(
      text.substr(tokens[span.first_token].start, tokens[slash - 1].end - tokens[span.first_token].start));
  if (address.find(" at ") != std::string::npos && address.find(" dot ") == std::string::npos) {
    std::string joined;
    for (size_t i = 0;;) {
      const size_t at = address.find(" at ", i);
      joined += address.substr(i, at == std::string::npos ? std::string::npos : at - i);
      if (at == std::string::npos) break;
      joined += '@';
      i = at + 4;
    }
    address = std::move(joined);
  } else if (address.find(' ') != std::string::npos) {
    auto itn = spoken_address(address);
    if (!itn) return std::nullopt;
    address = std::move(*itn);
  }
  // On each pass `slash` stands on a "slash" token, and the segment runs to the next one or to the
  // span's end. One refused segment drops the whole address. Without a slash the loop does not
  // run.
  while (slash < span.end_token) {
    size_t next = slash + 1;
    while (next < span.end_token && tokens[next].text != "slash") ++next;
    auto segment = render_path_segment(tokens, slash + 1, next);
    if (!segment) return std::nullopt;
    address += "/" + *segment;
    slash = next;
  }
  return address;
}

std::optional<std::string> written_form(const DetectedSpan& span, const LocalePolicy& policy) {
  switch (span.span_class) {
    case SpanClass::Cardinal:
    case SpanClass::Duration: return render_number(span, policy);
    case SpanClass::Ordinal:
      if (auto* o = std::get_if<OrdinalValue>(&span.value)) return render_ordinal(o->value);
      return std::nullopt;
    case SpanClass::Decimal:
      if (auto* d = std::get_if<DecimalValue>(&span.value)) return decimal(*d, policy);
      return std::nullopt;
    case SpanClass::Year:
      if (auto* y = std::get_if<YearValue>(&span.value)) return std::to_string(y->value);
      return std::nullopt;
    case SpanClass::Money: return render_money(span, policy);
    case SpanClass::Percent: {
      std::string number;
      if (auto* i = std::get_if<IntegerValue>(&span.value)) {
        // Percentages are not grouped, even above the threshold: 12000 gives "12000%".
        number = std::to_string(i->value);
      } else if (auto* d = std::get_if<DecimalValue>(&span.value)) {
        number = decimal(*d, policy);
      } else {
        return std::nullopt;
      }
      return number + (policy.percent_space ? " %" : "%");
    }
    case SpanClass::Time: return render_time(span, policy);
    case SpanClass::Measure: {
      auto number = render_number(span, policy);
      // An unset `unit_spacing` leaves the number alone, without a symbol; when set, its value
      // decides on the space.
      if (!number || !span.unit_spacing) return number;
      return *number + (*span.unit_spacing ? " " : "") + std::string(span.measure_symbol);
    }
    case SpanClass::Digits: return render_digits(span, policy);
    case SpanClass::Electronic:
    case SpanClass::Vocabulary:
    case SpanClass::Snippet: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The byte offset where the span ends in `text`. The span must hold at least one token. After AM
// or PM the end may move one byte on, to take in the last dot of "p.m.".
size_t span_end(std::string_view text, const std::vector<Token>& tokens, const DetectedSpan& span) {
  const size_t end = tokens[span.end_token - 1].end;
  if (span.span_class != SpanClass::Time || (span.meridiem != Meridiem::Am && span.meridiem != Meridiem::Pm)) {
    return end;
  }
  // A dot that ends the text stays outside the span, as the full stop of the sentence.
  if (end + 1 >= text.size() || text[end] != '.') return end;
  const char next = text[end + 1];
  if (next == ',' || next == ';' || next == ':' || next == '?' || next == '!' || next == ')') return end + 1;
  size_t k = end + 1;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n')) ++k;
  // A lower-case letter after white space means the sentence goes on: the dot belongs to the span
  // in "5 p.m. tomorrow" but not in "5 p.m. Then".
  if (k > end + 1 && k < text.size() && text[k] >= 'a' && text[k] <= 'z') return end + 1;
  return end;
}

std::string span_text(std::string_view text, const std::vector<Token>& tokens, const DetectedSpan& span) {
  const size_t start = tokens[span.first_token].start, end = span_end(text, tokens, span);
  return std::string(text.substr(start, end - start));
}

// With the default threshold 9999 stays "9999" and 10000 becomes "10,000".
std::optional<std::string> render_number(const DetectedSpan& span, const LocalePolicy& policy) {
  if (auto* i = std::get_if<IntegerValue>(&span.value)) {
    return i->value < policy.group_threshold ? std::to_string(i->value) : policy.group(i->value);
  }
  if (auto* d = std::get_if<DecimalValue>(&span.value)) return decimal(*d, policy);
  return std::nullopt;
}

// Trims by bytes at both ends, so non-ASCII letters there go too ("éclair" gives "clair"), while
// anything between the first and last ASCII letter or digit is kept.
std::string alnum_core_lowercase(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && !is_ascii_alnum(text[a])) ++a;
  while (b > a && !is_ascii_alnum(text[b - 1])) --b;
  return fold_case(text.substr(a, b - a));
}

std::optional<Rendered> render(std::string_view text, const std::vector<Token>& tokens, const DetectedSpan& span,
                               const LocalePolicy& policy) {
  const std::string spoken = span_text(text, tokens, span);
  if (span.span_class == SpanClass::Electronic) {
    auto written = render_electronic(text, tokens, span);
    if (!written || *written == spoken) return std::nullopt;
    return Rendered{std::move(*written), std::nullopt, SpanOrigin::ItnAssisted};
  }
  auto written = written_form(span, policy);
  // A blank form, such as that of an empty digit run, or one equal to the spoken text would make
  // an edit without effect or lose the words.
  if (!written || trim_white_space(*written).empty() || *written == spoken) return std::nullopt;
  std::string itn = text_processing::inverse_normalize(spoken, false);
  std::optional<std::string> second;
  // The second reading is offered only when it differs from the written form.
  if (itn != *written) second = std::move(itn);
  return Rendered{std::move(*written), std::move(second), SpanOrigin::Rendered};
}

}  // namespace dravo::normalize
