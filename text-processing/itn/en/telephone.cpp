/*
 * Turns spoken digit sequences into phone numbers, dotted groups, social security numbers and
 * codes that mix letters with numbers. The entry point lowercases the text and picks one shape by
 * what it contains. A text with " dot " or "ssn" is settled by its own reader, even if that reader
 * finds nothing, while a text that is no mixed code goes on to the phone number reader. The phone,
 * dotted and social security paths share one digit collector, and mixed codes have their own
 * number reader.
 */
#include "text-processing/itn/en/telephone.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/number_words.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::telephone {
namespace {

using Words = std::vector<std::string_view>;

// At least one word of a telephone number is one of these.
constexpr std::array<std::string_view, 32> kTelephoneVocabulary{
    "zero",   "one",      "two",      "three",   "four",    "five",      "six",      "seven",
    "eight",  "nine",     "oh",       "o",       "double",  "triple",    "ten",      "eleven",
    "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
    "twenty", "thirty",   "forty",    "fifty",   "sixty",   "seventy",   "eighty",   "ninety"};

// Letter runs written in capitals.
constexpr std::array<std::string_view, 8> kTechAcronyms{"rx", "hdmi", "rtx", "gtx", "amd", "cpu", "gpu", "usb"};

bool is_tech_acronym(std::string_view letters) { return is_listed(kTechAcronyms, letters); }

// The letter "o" is left out because digit_char reads it as zero.
bool is_letter_word(std::string_view lower) {
  return lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z' && lower[0] != 'o';
}

bool is_number_word(std::string_view lower) { return digit_char(lower) || is_tens_word(lower) || is_teen_word(lower); }

std::optional<Int128> number_of(std::string_view first, std::string_view second) {
  return cardinal::words_to_number(std::string(first) + " " + std::string(second));
}

// Reads spoken digits. `dotted` gives the rules of one dotted group: "triple" means
// nothing, and a non-digit word is first read together with the next word.
std::optional<std::string> collect_digits(std::string_view text, bool dotted) {
  const Words words = split_words(text);
  std::string out;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view w = words[i];
    const bool has_next = i + 1 < words.size();
    // "double five" gives "55", and "double twenty" gives "2020" because "double" also accepts a
    // number that is not a digit. "triple" accepts a digit word and nothing else. If no number
    // follows, the word falls through and is skipped as unknown.
    if (has_next && (w == "double" || (w == "triple" && !dotted))) {
      const auto digit = digit_char(words[i + 1]);
      const auto number = digit || w == "triple" ? std::nullopt : cardinal::words_to_number(words[i + 1]);
      if (digit || number) {
        const std::string once = digit ? std::string(1, *digit) : to_decimal(*number);
        for (int k = w == "double" ? 2 : 3; k > 0; --k) out += once;
        i += 2;
        continue;
      }
    }
    if (const auto digit = digit_char(w)) {
      out.push_back(*digit);
      i += 1;
      continue;
    }
    // Single digits are already taken above, so "one ninety two" writes 1 and then reads "ninety
    // two" as 92, which gives "192".
    if (dotted && has_next) {
      if (const auto pair = number_of(w, words[i + 1])) {
        out += to_decimal(*pair);
        i += 2;
        continue;
      }
    }
    if (const auto n = cardinal::words_to_number(w)) {
      // The pair is used if it changes the value: "twenty one" gives 21 and takes two words. If it
      // reads the same as the first word alone, or cannot be read, the second word is left for the
      // next round so that its digits are not lost.
      const auto pair = has_next && !dotted ? number_of(w, words[i + 1]) : std::nullopt;
      out += to_decimal(pair && *pair != *n ? *pair : *n);
      i += pair && *pair != *n ? 2 : 1;
      continue;
    }
    // Unknown words are dropped without failing, so filler around the digits does no harm.
    i += 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Groups the digits by length: "5551234" gives "555-1234", and eleven digits give the first one, a
// blank and the ten-digit layout of the rest.
std::string lay_out(const std::string& d) {
  const std::size_t n = d.size();
  if (n <= 3) return d;
  if (n <= 9) return d.substr(0, 3) + "-" + d.substr(3);
  if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
  if (n == 11) return d.substr(0, 1) + " " + lay_out(d.substr(1));
  // At least twelve digits are left here, so n - 11 is 1 or more and cannot wrap below zero.
  // "123456789012" gives "123 4567 8 9012".
  return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
}

// The word count tells the caller where the rest of the number starts.
struct CountryCode {
  std::string code;
  std::size_t words;
};

std::optional<CountryCode> country_code(const Words& words) {
  if (words.empty()) return std::nullopt;
  // Two words are tried before one, so that "forty four" gives 44 and does not leave "four" to the
  // number itself. If the second word does not fit, the tens word is tried alone further down.
  if (words.size() >= 2 && is_tens_word(words[0])) {
    const auto value = number_of(words[0], words[1]);
    if (value && *value >= 10 && *value <= 999) return CountryCode{to_decimal(*value), 2};
  }
  if (const auto first = digit_char(words[0])) {
    const auto second = words.size() >= 2 ? digit_char(words[1]) : std::nullopt;
    // Two digit words in a row are taken together, so "four four" also gives 44.
    if (second) return CountryCode{std::string{*first, *second}, 2};
    return CountryCode{std::string(1, *first), 1};
  }
  if (is_tens_word(words[0])) {
    const auto value = cardinal::words_to_number(words[0]);
    if (value && *value >= 10 && *value <= 99) return CountryCode{to_decimal(*value), 1};
  }
  return std::nullopt;
}

std::optional<std::string> parse_phone_number(std::string_view t) {
  const bool plus = t.size() > 4 && t.starts_with("plus ");
  std::optional<CountryCode> code;
  // Starts as the whole text, and stays so when no country code is found. The collector then skips
  // "plus" as an unknown word, and the result carries no plus sign.
  std::string digit_words(t);
  if (plus) {
    const Words words = split_words(t.substr(5));
    code = country_code(words);
    if (code) digit_words = join_words(words, code->words);
  }
  const auto digits = collect_digits(digit_words, false);
  if (!digits) return std::nullopt;
  // One or two digits are too few to be taken for a phone number unless "plus" says so. "plus
  // forty four two zero" passes and gives "+44 20".
  if (!plus && digits->size() <= 2) return std::nullopt;
  if (!code) return lay_out(*digits);
  return "+" + code->code + " " + lay_out(*digits);
}

std::optional<std::string> dotted_groups(std::string_view t) {
  std::vector<std::string> groups;
  std::size_t start = 0;
  while (true) {
    const auto at = t.find(" dot ", start);
    const auto piece = t.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    auto digits = collect_digits(piece, true);
    // One group without digits refuses the whole text, since leaving it out would join its
    // neighbours.
    if (!digits) return std::nullopt;
    groups.push_back(std::move(*digits));
    if (at == std::string_view::npos) break;
    // Skips the five characters of " dot ", both blanks included.
    start = at + 5;
  }
  std::string out = groups[0];
  for (std::size_t i = 1; i < groups.size(); ++i) out += "." + groups[i];
  return out;
}

// The caller must have found "ssn" in the lowered text, because the position is used here without
// a check.
std::optional<std::string> social_security(std::string_view input, const Lowered& lowered) {
  const std::string_view t = lowered.view();
  const auto at = t.find("ssn");
  std::string_view rest = trim_start(t.substr(at + 3));
  if (rest.starts_with("is ")) rest.remove_prefix(3);
  const auto digits = collect_digits(rest, false);
  // The three slices below need nine digits. "one" to "nine" in order would give "123-45-6789".
  if (!digits || digits->size() <= 8) return std::nullopt;
  const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
  // The position belongs to the lowered text, so it is mapped back to the input to copy the label
  // in its own casing. The words before it come from the lowered text.
  const std::size_t from = lowered.source_floor(at);
  const std::string label(input.substr(from, lowered.source_ceil(at + 3) - from));
  const std::string_view before = trim(t.substr(0, at));
  if (before.empty()) return label + " is " + number;
  return std::string(before) + " " + label + " is " + number;
}

// A number word of an alphanumeric code, read with the word after it where they form
// one number; sets `*used` to the words taken.
std::optional<std::string> code_number(const std::vector<std::string>& lower, std::size_t i, std::size_t* used) {
  const std::string_view w = lower[i];
  const bool has_next = i + 1 < lower.size();
  const std::string_view next = has_next ? std::string_view(lower[i + 1]) : std::string_view();
  // Two words that both stand for tens or teens are read as two halves of four digits: "forty
  // ninety" gives 40 * 100 + 90 = 4090.
  if (has_next && (is_tens_word(w) || is_teen_word(w)) && is_tens_word(next)) {
    const auto a = cardinal::words_to_number(w);
    const auto b = cardinal::words_to_number(next);
    *used = 2;
    return to_decimal(*a * 100 + *b);
  }
  if (has_next && is_tens_word(w)) {
    const auto alone = cardinal::words_to_number(w);
    const auto joined = number_of(w, next);
    // The second word is taken if it adds something, as in "thirty five" with 35 > 30. Otherwise
    // it is read on its own in the next round.
    if (joined && *joined > *alone) {
      *used = 2;
      return to_decimal(*joined);
    }
  }
  *used = 1;
  if (const auto digit = digit_char(w)) return std::string(1, *digit);
  const auto value = cardinal::words_to_number(w);
  // The range keeps scale words out: "hundred" reads as 100 and is therefore copied as a plain
  // word by the caller.
  if (value && *value >= 10 && *value <= 99) return to_decimal(*value);
  return std::nullopt;
}

// Expects a lower-case run: "usb" becomes "USB", while a run that is not listed, such as "abc",
// stays as it is.
std::string letters_as_written(const std::string& run) {
  if (!is_tech_acronym(run)) return run;
  std::string upper = run;
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  return upper;
}

std::optional<std::string> alphanumeric_code(std::string_view input) {
  const Words words = split_words(input);
  // Runs parallel to the words by index: the lowered copies are for testing, the original words
  // for copying into the output.
  std::vector<std::string> lower;
  for (const auto word : words) lower.push_back(lowercase(word));
  const bool any_letter =
      std::any_of(lower.begin(), lower.end(), [](const std::string& w) { return is_letter_word(w); });
  const bool any_number =
      std::any_of(lower.begin(), lower.end(), [](const std::string& w) { return is_number_word(w); });
  if (words.size() < 2 || !any_letter || !any_number) return std::nullopt;
  // A text that starts with a digit word and holds just letters and numbers is written without
  // blanks: "five a six" gives "5a6".
  const bool compact = digit_char(lower[0]).has_value() &&
                       std::all_of(lower.begin(), lower.end(),
                                   [](const std::string& w) { return is_letter_word(w) || is_number_word(w); });

  std::string out;
  std::string run;
  bool last_was_number = false;
  const auto space_unless_fresh = [&out] {
    // Avoids a blank at the start and two blanks in a row.
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  for (std::size_t i = 0; i < words.size();) {
    // Letters are gathered first, because an acronym can be recognized only once its run is
    // complete.
    if (is_letter_word(lower[i])) {
      run += lower[i];
      ++i;
      continue;
    }
    if (!run.empty()) {
      // Letters right after a number stick to it, so "a five b six" gives "a 5b6". Otherwise the
      // run gets blanks around it: "r t x forty ninety" gives "RTX 4090".
      const bool spaced = !compact && !last_was_number;
      if (spaced) space_unless_fresh();
      out += letters_as_written(run);
      // A lone "x" is joined to the number after it, so "x eight" gives "x8".
      if (spaced && run != "x") out.push_back(' ');
      run.clear();
    }
    std::size_t used = 1;
    if (const auto number = code_number(lower, i, &used)) {
      out += *number;
      last_was_number = true;
    } else {
      space_unless_fresh();
      out += words[i];
      last_was_number = false;
    }
    i += used;
  }
  // The loop writes a run when a later word ends it, so letters at the end of the text are still
  // waiting here.
  out += letters_as_written(run);
  // A result equal to the input means that nothing was converted, which counts as no match.
  if (out.empty() || out == input) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string_view input = trim(text);
  const Lowered lowered(input);
  const std::string_view t = lowered.view();
  // A comma or a spoken decimal point rules out every shape here, so this comes before the
  // branches.
  if (contains(t, ",") || contains(t, " point ")) return std::nullopt;
  if (contains(t, " dot ")) return dotted_groups(t);
  if (contains(t, "ssn")) return social_security(input, lowered);
  // Tried before the phone number reader, which would drop the letters as unknown words.
  if (auto code = alphanumeric_code(input)) return code;
  const Words words = split_words(t);
  const bool vocabulary =
      std::any_of(words.begin(), words.end(), [](std::string_view w) { return is_listed(kTelephoneVocabulary, w); });
  // A scale word such as "hundred" marks a quantity and not a digit sequence.
  if (!vocabulary || std::any_of(words.begin(), words.end(), is_scale_word)) return std::nullopt;
  return parse_phone_number(t);
}

}  // namespace dravo::text_processing::itn::en::telephone
