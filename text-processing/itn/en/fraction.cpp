#include "text-processing/itn/en/fraction.h"

#include <array>
#include <cstdint>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::fraction {
namespace {

struct Denominator {
  std::string_view stem;
  std::int64_t value;
  bool plural_only;
};

// Ordinal stems that name a denominator; the scale stems only in the plural.
constexpr std::array<Denominator, 29> kDenominators{{
    {"third", 3, false},
    {"fourth", 4, false},
    {"fifth", 5, false},
    {"sixth", 6, false},
    {"seventh", 7, false},
    {"eighth", 8, false},
    {"ninth", 9, false},
    {"tenth", 10, false},
    {"eleventh", 11, false},
    {"twelfth", 12, false},
    {"thirteenth", 13, false},
    {"fourteenth", 14, false},
    {"fifteenth", 15, false},
    {"sixteenth", 16, false},
    {"seventeenth", 17, false},
    {"eighteenth", 18, false},
    {"nineteenth", 19, false},
    {"twentieth", 20, false},
    {"thirtieth", 30, false},
    {"fortieth", 40, false},
    {"fiftieth", 50, false},
    {"sixtieth", 60, false},
    {"seventieth", 70, false},
    {"eightieth", 80, false},
    {"ninetieth", 90, false},
    {"hundredth", 100, true},
    {"thousandth", 1000, true},
    {"millionth", 1000000, true},
    {"billionth", 1000000000, true},
}};

struct ReadDenominator {
  std::int64_t value;
  bool plural;
};

std::optional<ReadDenominator> read_denominator(std::string_view word) {
  if (word == "half") return ReadDenominator{2, false};
  if (word == "quarter") return ReadDenominator{4, false};
  if (word == "halves") return ReadDenominator{2, true};
  if (word == "quarters") return ReadDenominator{4, true};
  const bool plural = word.ends_with('s');
  if (plural) word.remove_suffix(1);
  for (const auto& d : kDenominators) {
    if (d.stem == word && (plural || !d.plural_only)) return ReadDenominator{d.value, plural};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string lower = lowercase(text);
  const auto words = split_words(lower);
  if (words.size() < 2) return std::nullopt;
  const auto denominator = read_denominator(words.back());
  if (!denominator) return std::nullopt;
  const auto numerator = cardinal::words_to_number(join_words(words, 0, words.size() - 1));
  if (!numerator || *numerator <= 0) return std::nullopt;
  if (!denominator->plural && *numerator != 1) return std::nullopt;
  return to_decimal(*numerator) + "/" + to_decimal(denominator->value);
}

}  // namespace dravo::text_processing::itn::en::fraction
