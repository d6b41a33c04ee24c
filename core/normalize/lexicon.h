// English word knowledge of span detection and rendering: digit and number words,
// ordinals, years, months, weekdays, units, currencies and the nouns that license a bare
// number. Every function takes lower-case words, compares them exactly and is pure;
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dravo::normalize {

struct NumWord {
  enum class Kind : uint8_t { Unit, Teen, Tens, Scale };
  Kind kind;
  uint64_t value;

  bool is(Kind k) const { return kind == k; }
  // A Unit from one to nine (not zero).
  bool is_unit_1_9() const { return kind == Kind::Unit && value >= 1; }
  bool operator==(const NumWord&) const = default;
};

// The order is the value detection and rendering use.
enum class Currency : uint8_t {
  Euro,
  Pound,
  Dollar,
  Yen,
  Yuan,
  Rupee,
  AustralianDollar,
  CanadianDollar,
  SwissFranc,
  Rand,
  Shekel,
};

struct UnitSymbol {
  std::string_view symbol;
  bool spaced;  // one space between number and symbol
  bool operator==(const UnitSymbol&) const = default;
};

// The currencies whose minor unit a word names, in table order.
struct MinorUnits {
  Currency list[3];
  uint8_t count = 0;
  bool empty() const { return count == 0; }
  bool contains(Currency c) const;
};

using Words = std::span<const std::string_view>;

std::optional<uint8_t> digit_word(std::string_view word);
std::optional<NumWord> num_word(std::string_view word);
std::optional<std::string_view> ordinal_to_cardinal_word(std::string_view word);
std::optional<uint64_t> cardinal_value(Words words);
std::optional<uint64_t> ordinal_value(Words words);
std::optional<uint16_t> year_value(Words words);
std::optional<uint8_t> month_number(std::string_view word);
bool is_weekday(std::string_view word);
bool is_measure_unit(std::string_view word);
bool is_duration_unit(std::string_view word);
bool is_dimension_prefix(std::string_view word);
// One or two words; nothing for other lengths.
std::optional<UnitSymbol> measure_unit_symbol(Words words);
bool is_numeric_head_noun(std::string_view word);
std::optional<Currency> major_currency_word(std::string_view word);
std::optional<Currency> qualified_currency_word(std::string_view first, std::string_view second);
MinorUnits minor_currency_units(std::string_view word);

}  // namespace dravo::normalize
