#include "text-processing/itn/en/measure.h"

#include <array>
#include <utility>

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/itn/en/decimal.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::measure {
namespace {

struct Unit {
  std::string_view spoken;  // begins with one space
  std::string_view symbol;
};

// MEASURE_UNITS: scanned from the top, the first match wins, so a longer phrase stands
// above a shorter one that ends it.
constexpr std::array<Unit, 90> kMeasureUnits{{
    {" kilo watt hours", "kWh"},
    {" giga watt hours", "gWh"},
    {" mega watt hours", "MWh"},
    {" watt hours", "Wh"},
    {" kilograms force", "kgf"},
    {" astronomical units", "au"},
    {" miles per hour", "mph"},
    {" kilometers per hour", "km/h"},
    {" square kilometers", "km²"},
    {" square kilometer", "km²"},
    {" square meters", "m²"},
    {" square meter", "m²"},
    {" square feet", "sq ft"},
    {" square foot", "sq ft"},
    {" square miles", "sq mi"},
    {" square mile", "sq mi"},
    {" cubic meters", "m³"},
    {" cubic meter", "m³"},
    {" cubic deci meters", "dm³"},
    {" cubic decimeters", "dm³"},
    {" peta bytes", "pb"},
    {" petabytes", "pb"},
    {" giga bytes", "gb"},
    {" gigabytes", "gb"},
    {" mega bytes", "mb"},
    {" megabytes", "mb"},
    {" kilo bytes", "kb"},
    {" kilobytes", "kb"},
    {" kilobits", "kb"},
    {" bytes", "b"},
    {" megawatts", "mW"},
    {" megawatt", "mW"},
    {" kilowatts", "kW"},
    {" kilowatt", "kW"},
    {" gigawatts", "gW"},
    {" watts", "W"},
    {" watt", "W"},
    {" horsepower", "hp"},
    {" gigabits per second", "gbps"},
    {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"},
    {" megabit per second", "mbps"},
    {" degrees celsius", "°C"},
    {" degree celsius", "°C"},
    {" degrees fahrenheit", "°F"},
    {" degree fahrenheit", "°F"},
    {" kelvin", "K"},
    {" megahertz", "mhz"},
    {" kilohertz", "khz"},
    {" hertz", "hz"},
    {" milli volt", "mv"},
    {" millivolts", "mv"},
    {" volts", "v"},
    {" volt", "v"},
    {" mega siemens", "ms"},
    {" micrometers", "μm"},
    {" micrometer", "μm"},
    {" nanometers", "nm"},
    {" nanometer", "nm"},
    {" millimeters", "mm"},
    {" millimeter", "mm"},
    {" centimeters", "cm"},
    {" centimeter", "cm"},
    {" kilometers", "km"},
    {" kilometer", "km"},
    {" meters", "m"},
    {" meter", "m"},
    {" feet", "ft"},
    {" foot", "ft"},
    {" miles", "mi"},
    {" mile", "mi"},
    {" ounces", "oz"},
    {" ounce", "oz"},
    {" kilograms", "kg"},
    {" kilogram", "kg"},
    {" grams", "g"},
    {" gram", "g"},
    {" kilo liters", "kl"},
    {" milliliters", "ml"},
    {" milliliter", "ml"},
    {" liters", "l"},
    {" liter", "l"},
    {" c c", "cc"},
    {" hectares", "ha"},
    {" hectare", "ha"},
    {" hours", "h"},
    {" hour", "h"},
    {" lumens", "lm"},
    {" lumen", "lm"},
    {" percent", "%"},
}};

// Unit words of the "per" and "square" forms that the list above does not hold.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kFallbackUnits{{
    {"foot", "ft"},        {"feet", "ft"},        {"mile", "mi"},        {"miles", "mi"},       {"hour", "h"},
    {"hours", "h"},        {"gram", "g"},         {"grams", "g"},        {"meter", "m"},        {"meters", "m"},
    {"liter", "l"},        {"litre", "l"},        {"liters", "l"},       {"litres", "l"},       {"second", "s"},
    {"seconds", "s"},      {"minute", "min"},     {"minutes", "min"},    {"hectare", "ha"},     {"hectares", "ha"},
    {"kilogram", "kg"},    {"kilograms", "kg"},   {"kilometer", "km"},   {"kilometers", "km"},  {"decimeter", "dm"},
    {"decimeters", "dm"},  {"deci meter", "dm"},  {"deci meters", "dm"}, {"nanometer", "nm"},   {"nanometers", "nm"},
    {"centimeter", "cm"},  {"centimeters", "cm"}, {"millimeter", "mm"},  {"millimeters", "mm"}, {"micrometer", "μm"},
    {"micrometers", "μm"}, {"milliliter", "ml"},  {"milliliters", "ml"},
}};

// The number rule: "point" numbers through the decimal class, others as 64-bit cardinals.
std::optional<std::string> read_number(std::string_view words) {
  if (contains(words, " point ") || words.starts_with("point ")) return decimal::parse(words);
  const auto value = cardinal::words_to_i64(words);
  if (!value) return std::nullopt;
  return to_decimal(*value);
}

std::optional<std::string> unit_symbol(std::string_view words) {
  words = trim(words);
  for (const auto& unit : kMeasureUnits) {
    const std::string_view key = unit.spoken.substr(1);
    if (words == key || words == key.substr(0, key.find_last_not_of('s') + 1)) {
      return std::string(unit.symbol);
    }
  }
  for (const auto& [word, symbol] : kFallbackUnits) {
    if (words == word) return std::string(symbol);
  }
  return std::nullopt;
}

struct Quantity {
  std::string value;
  std::string unit;
};

std::optional<Quantity> parse_quantity(std::string_view text) {
  bool negative = false;
  if (text.size() > 5 && text.starts_with("minus ")) {
    negative = true;
    text.remove_prefix(6);
  }
  std::string_view number_words;
  std::string unit;
  if (text.size() > 14 && text.ends_with(" miles per hour")) {
    unit = "mph";
    number_words = text.substr(0, text.size() - 15);
  } else if (const auto square = text.find(" square "); square != std::string_view::npos) {
    const auto symbol = unit_symbol(text.substr(square + 8));
    if (!symbol) return std::nullopt;
    unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : *symbol + "²";
    number_words = text.substr(0, square);
  } else if (const auto cubic = text.find(" cubic "); cubic != std::string_view::npos) {
    const auto symbol = unit_symbol(text.substr(cubic + 7));
    if (!symbol) return std::nullopt;
    unit = *symbol + "³";
    number_words = text.substr(0, cubic);
  } else {
    const Unit* found = nullptr;
    for (const auto& candidate : kMeasureUnits) {
      if (text.ends_with(candidate.spoken)) {
        found = &candidate;
        break;
      }
    }
    if (found == nullptr) return std::nullopt;
    unit = std::string(found->symbol);
    number_words = text.substr(0, text.size() - found->spoken.size());
  }
  const auto number = read_number(trim(number_words));
  if (!number) return std::nullopt;
  return Quantity{(negative ? "-" : "") + *number, std::move(unit)};
}

// "<number words> per square|cubic <unit>" as "N /unit²" or "N /unit³".
std::optional<std::string> per_power(std::string_view t, std::size_t at, std::size_t length, std::string_view power) {
  const auto number = read_number(trim(t.substr(0, at)));
  const auto unit = unit_symbol(t.substr(at + length));
  if (!number || !unit) return std::nullopt;
  return *number + " /" + *unit + std::string(power);
}

std::optional<std::string> special_or_per_form(std::string_view t) {
  constexpr std::string_view kMph = " miles per hour";
  constexpr std::string_view kPressure = " kilograms force per square centimeter";
  if (t.size() >= 15 && t.ends_with(kMph)) {
    const auto number = read_number(trim(t.substr(0, t.size() - kMph.size())));
    if (!number) return std::nullopt;
    return *number + " mph";
  }
  if (t.size() >= 38 && t.ends_with(kPressure)) {
    const auto number = read_number(trim(t.substr(0, t.size() - kPressure.size())));
    if (!number) return std::nullopt;
    return *number + " kgf/cm²";
  }
  if (const auto at = t.find(" per square "); at != std::string_view::npos) {
    return per_power(t, at, 12, "²");
  }
  if (const auto at = t.find(" per cubic "); at != std::string_view::npos) {
    return per_power(t, at, 11, "³");
  }
  if (const auto at = t.find(" per "); at != std::string_view::npos) {
    const auto quantity = parse_quantity(t.substr(0, at));
    const auto second = unit_symbol(t.substr(at + 5));
    if (!quantity || !second) return std::nullopt;
    return quantity->value + " " + quantity->unit + "/" + *second;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string lower = lowercase(text);
  const std::string_view t = trim(lower);
  if (auto written = special_or_per_form(t)) return written;
  const auto quantity = parse_quantity(t);
  if (!quantity) return std::nullopt;
  return quantity->value + " " + quantity->unit;
}

}  // namespace dravo::text_processing::itn::en::measure
