/*
 * Holds the English vocabulary of the normaliser and the arithmetic that turns number words into
 * values. Most queries are exact lookups in constant tables and give an empty optional for an
 * unknown word. The numeric functions build on each other: ordinal_value swaps its last word for a
 * cardinal and year_value evaluates the words after the century, both through cardinal_value,
 * which in turn reads the number table. Nothing here looks at the surrounding sentence, so words
 * with several meanings are for the caller to settle. No state is kept between calls.
 */
#include "core/normalize/lexicon.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace dravo::normalize {
namespace {

template <typename V>
struct Entry {
  std::string_view word;
  V value;
};

// Scans in order and returns a copy of the first match. Words are compared byte for byte, so they
// must already be lower-cased, as the tokeniser leaves them; "Two" would not be found.
template <typename Table>
auto lookup(const Table& table, std::string_view word) -> std::optional<decltype(std::begin(table)->value)> {
  for (const auto& e : table) {
    if (e.word == word) return e.value;
  }
  return std::nullopt;
}

template <typename List>
bool listed(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

using K = NumWord::Kind;

// "o" and "oh" count as zero only in this table. They are missing from `kNumbers`, so they can
// serve in spoken digit strings but never form part of a cardinal.
constexpr Entry<uint8_t> kDigits[] = {
    {"o", 0},    {"oh", 0},   {"zero", 0}, {"nought", 0}, {"one", 1},   {"two", 2},  {"three", 3},
    {"four", 4}, {"five", 5}, {"six", 6},  {"seven", 7},  {"eight", 8}, {"nine", 9},
};

// The kind decides how words may combine: a Tens word may be followed by a Unit from 1 to 9, a
// Teen stands alone in its group, and a Scale multiplies what came before. "hundred" is a Scale as
// well, but cardinal_value handles it by name, because it multiplies inside a group and does not
// close one. The spelling "fourty" is accepted alongside "forty".
constexpr Entry<NumWord> kNumbers[] = {
    {"zero", {K::Unit, 0}},
    {"nought", {K::Unit, 0}},
    {"one", {K::Unit, 1}},
    {"two", {K::Unit, 2}},
    {"three", {K::Unit, 3}},
    {"four", {K::Unit, 4}},
    {"five", {K::Unit, 5}},
    {"six", {K::Unit, 6}},
    {"seven", {K::Unit, 7}},
    {"eight", {K::Unit, 8}},
    {"nine", {K::Unit, 9}},
    {"ten", {K::Teen, 10}},
    {"eleven", {K::Teen, 11}},
    {"twelve", {K::Teen, 12}},
    {"thirteen", {K::Teen, 13}},
    {"fourteen", {K::Teen, 14}},
    {"fifteen", {K::Teen, 15}},
    {"sixteen", {K::Teen, 16}},
    {"seventeen", {K::Teen, 17}},
    {"eighteen", {K::Teen, 18}},
    {"nineteen", {K::Teen, 19}},
    {"twenty", {K::Tens, 20}},
    {"thirty", {K::Tens, 30}},
    {"forty", {K::Tens, 40}},
    {"fourty", {K::Tens, 40}},
    {"fifty", {K::Tens, 50}},
    {"sixty", {K::Tens, 60}},
    {"seventy", {K::Tens, 70}},
    {"eighty", {K::Tens, 80}},
    {"ninety", {K::Tens, 90}},
    {"hundred", {K::Scale, 100}},
    {"thousand", {K::Scale, 1000}},
    {"million", {K::Scale, 1000000}},
    {"billion", {K::Scale, 1000000000}},
};

// Maps to the cardinal word and not to a number, so that ordinal_value can reuse the whole
// cardinal grammar for compounds. "second" is also listed as a duration unit; each lookup answers
// for its own table only.
constexpr Entry<std::string_view> kOrdinals[] = {
    {"first", "one"},
    {"second", "two"},
    {"third", "three"},
    {"fourth", "four"},
    {"fifth", "five"},
    {"sixth", "six"},
    {"seventh", "seven"},
    {"eighth", "eight"},
    {"ninth", "nine"},
    {"tenth", "ten"},
    {"eleventh", "eleven"},
    {"twelfth", "twelve"},
    {"thirteenth", "thirteen"},
    {"fourteenth", "fourteen"},
    {"fifteenth", "fifteen"},
    {"sixteenth", "sixteen"},
    {"seventeenth", "seventeen"},
    {"eighteenth", "eighteen"},
    {"nineteenth", "nineteen"},
    {"twentieth", "twenty"},
    {"thirtieth", "thirty"},
    {"fortieth", "forty"},
    {"fiftieth", "fifty"},
    {"sixtieth", "sixty"},
    {"seventieth", "seventy"},
    {"eightieth", "eighty"},
    {"ninetieth", "ninety"},
    {"hundredth", "hundred"},
    {"thousandth", "thousand"},
};

// Short and full names share a number. "may", "march" and "mar" are found here whatever they mean
// in the sentence.
constexpr Entry<uint8_t> kMonths[] = {
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
};

constexpr std::string_view kWeekdays[] = {
    "mon",   "monday",   "tue", "tues",   "tuesday", "wed",      "wednesday", "thu",    "thur",
    "thurs", "thursday", "fri", "friday", "sat",     "saturday", "sun",       "sunday",
};

// Wider than the symbol table that follows: "ton", "tons", "degree" and "degrees" are units but
// have no symbol as single words. "five tons" is therefore recognised as a measure while its unit
// stays in words. A unit added here without a symbol entry behaves the same way.
constexpr std::string_view kMeasureUnits[] = {
    "ton",        "tons",        "tonne",      "tonnes",      "kilo",       "kilos",       "kilogram",   "kilograms",
    "gram",       "grams",       "milligram",  "milligrams",  "mile",       "miles",       "yard",       "yards",
    "foot",       "feet",        "inch",       "inches",      "metre",      "metres",      "meter",      "meters",
    "kilometre",  "kilometres",  "kilometer",  "kilometers",  "centimetre", "centimetres", "centimeter", "centimeters",
    "millimetre", "millimetres", "millimeter", "millimeters", "litre",      "litres",      "liter",      "liters",
    "millilitre", "millilitres", "milliliter", "milliliters", "degree",     "degrees",     "gigabyte",   "gigabytes",
    "megabyte",   "megabytes",   "terabyte",   "terabytes",
};

// "second" and "quarter" also have other readings, as an ordinal and as part of a clock time, so a
// match here does not prove a duration.
constexpr std::string_view kDurationUnits[] = {
    "millisecond", "milliseconds", "second", "seconds", "minute",  "minutes",  "hour", "hours", "day",    "days",
    "week",        "weeks",        "month",  "months",  "quarter", "quarters", "year", "years", "decade", "decades",
};

// Nouns that commonly come before a number, as in "page two" or "room two one"; they let small
// numbers convert that would otherwise stay as spoken.
constexpr std::string_view kHeadNouns[] = {
    "ext",     "page",    "pages",   "step",     "steps",    "room",     "line",      "item",      "tier",
    "part",    "unit",    "gate",    "port",     "slide",    "slides",   "phase",     "table",     "level",
    "round",   "suite",   "track",   "floor",    "figure",   "volume",   "option",    "chapter",   "chapters",
    "version", "section", "channel", "building", "platform", "question", "apartment", "extension",
};

// Single-word unit symbols.
constexpr Entry<UnitSymbol> kUnitSymbols[] = {
    {"kilo", {"kg", true}},        {"kilos", {"kg", true}},       {"kilogram", {"kg", true}},
    {"kilograms", {"kg", true}},   {"gram", {"g", true}},         {"grams", {"g", true}},
    {"milligram", {"mg", true}},   {"milligrams", {"mg", true}},  {"tonne", {"t", true}},
    {"tonnes", {"t", true}},       {"metre", {"m", true}},        {"metres", {"m", true}},
    {"meter", {"m", true}},        {"meters", {"m", true}},       {"kilometre", {"km", true}},
    {"kilometres", {"km", true}},  {"kilometer", {"km", true}},   {"kilometers", {"km", true}},
    {"centimetre", {"cm", true}},  {"centimetres", {"cm", true}}, {"centimeter", {"cm", true}},
    {"centimeters", {"cm", true}}, {"millimetre", {"mm", true}},  {"millimetres", {"mm", true}},
    {"millimeter", {"mm", true}},  {"millimeters", {"mm", true}}, {"mile", {"mi", true}},
    {"miles", {"mi", true}},       {"yard", {"yd", true}},        {"yards", {"yd", true}},
    {"foot", {"ft", true}},        {"feet", {"ft", true}},        {"inch", {"in", true}},
    {"inches", {"in", true}},      {"litre", {"L", true}},        {"litres", {"L", true}},
    {"liter", {"L", true}},        {"liters", {"L", true}},       {"millilitre", {"mL", true}},
    {"millilitres", {"mL", true}}, {"milliliter", {"mL", true}},  {"milliliters", {"mL", true}},
    {"gigabyte", {"GB", true}},    {"gigabytes", {"GB", true}},   {"megabyte", {"MB", true}},
    {"megabytes", {"MB", true}},   {"terabyte", {"TB", true}},    {"terabytes", {"TB", true}},
};

// The base symbol a "square"/"cubic" prefix may raise.
enum class Base : uint8_t { None, Foot, Mile, Metre, Kilometre, Centimetre };

// Folds singular, plural and both spellings into one value, so the symbol choice needs one case
// per unit. Units that are not listed, such as yards, give `None` and thus no squared or cubed
// symbol.
Base base_of(std::string_view w) {
  if (w == "foot" || w == "feet") return Base::Foot;
  if (w == "mile" || w == "miles") return Base::Mile;
  if (w == "metre" || w == "metres" || w == "meter" || w == "meters") return Base::Metre;
  if (w == "kilometre" || w == "kilometres" || w == "kilometer" || w == "kilometers") return Base::Kilometre;
  if (w == "centimetre" || w == "centimetres" || w == "centimeter" || w == "centimeters") return Base::Centimetre;
  return Base::None;
}

// Words that name a currency by themselves. "franc" is absent because it is recognised only
// together with "swiss", through `kQualified`.
constexpr Entry<Currency> kMajorCurrencies[] = {
    {"euro", Currency::Euro},    {"euros", Currency::Euro},    {"pound", Currency::Pound},
    {"pounds", Currency::Pound}, {"dollar", Currency::Dollar}, {"dollars", Currency::Dollar},
    {"yen", Currency::Yen},      {"yuan", Currency::Yuan},     {"renminbi", Currency::Yuan},
    {"rupee", Currency::Rupee},  {"rupees", Currency::Rupee},  {"rand", Currency::Rand},
    {"rands", Currency::Rand},   {"shekel", Currency::Shekel}, {"shekels", Currency::Shekel},
};

// A currency named by two words: `first` is the qualifier, and either of the other two words may
// follow it.
struct Qualified {
  std::string_view first;
  std::string_view second_a;
  std::string_view second_b;
  Currency currency;
};

// The qualifier can change the result: "dollars" alone gives `Dollar`, but "canadian dollars"
// gives `CanadianDollar`. Both slots must be filled, so "yen", which has a single form, appears
// twice.
constexpr Qualified kQualified[] = {
    {"us", "dollar", "dollars", Currency::Dollar},
    {"american", "dollar", "dollars", Currency::Dollar},
    {"australian", "dollar", "dollars", Currency::AustralianDollar},
    {"aussie", "dollar", "dollars", Currency::AustralianDollar},
    {"canadian", "dollar", "dollars", Currency::CanadianDollar},
    {"british", "pound", "pounds", Currency::Pound},
    {"swiss", "franc", "francs", Currency::SwissFranc},
    {"indian", "rupee", "rupees", Currency::Rupee},
    {"chinese", "yuan", "renminbi", Currency::Yuan},
    {"japanese", "yen", "yen", Currency::Yen},
};

// Divides before multiplying, because unsigned overflow would wrap silently; the test for zero
// keeps that division valid.
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return std::nullopt;
  return a * b;
}

// Compares against the room left below the maximum, so the check itself cannot overflow.
std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  if (a > std::numeric_limits<uint64_t>::max() - b) return std::nullopt;
  return a + b;
}

// A Tens word at `c` with an optional following Unit 1-9: the value and how many
// words it took; or a Unit/Teen word alone.
std::optional<std::pair<uint64_t, size_t>> small_group(Words w, size_t c) {
  if (c >= w.size()) return std::nullopt;
  auto n = num_word(w[c]);
  // A Scale word cannot begin a group, which is why a bare "hundred" or "thousand" has no value:
  // the multiplier must be spoken.
  if (!n || n->is(K::Scale)) return std::nullopt;
  // "twenty five" gives 25 and two words used. "twenty fifteen" gives 20 and one word, and the
  // caller then has to deal with the word left over.
  if (n->is(K::Tens) && c + 1 < w.size()) {
    auto u = num_word(w[c + 1]);
    if (u && u->is_unit_1_9()) return std::pair{n->value + u->value, size_t{2}};
  }
  return std::pair{n->value, size_t{1}};
}

}  // namespace

// Only the first `count` entries of the list are filled, so the search stops there.
bool MinorUnits::contains(Currency c) const { return std::find(list, list + count, c) != list + count; }

std::optional<uint8_t> digit_word(std::string_view word) { return lookup(kDigits, word); }
std::optional<NumWord> num_word(std::string_view word) { return lookup(kNumbers, word); }
std::optional<std::string_view> ordinal_to_cardinal_word(std::string_view word) { return lookup(kOrdinals, word); }

// Reads the words from left to right as groups, each closed by a scale of a thousand or more, and
// adds them up. The words must be used up completely; anything left over makes the result empty,
// as does empty input. "two thousand and five": group 2 times 1000 gives 2000, "and" is skipped,
// the group 5 has no scale after it and all words are used, so the sum is 2005.
std::optional<uint64_t> cardinal_value(Words w) {
  const size_t n = w.size();
  size_t c = 0;
  uint64_t total = 0;
  // Starts at the maximum so that the first scale, whatever it is, passes the descending check.
  uint64_t previous_scale = std::numeric_limits<uint64_t>::max();
  while (true) {
    uint64_t group = 0;
    std::optional<uint64_t> hundreds;
    // One word before "hundred" may be a unit, a teen or a round ten: "twelve hundred" is 1200.
    // Zero is refused, since the unit has to be 1 to 9.
    if (c + 1 < n && w[c + 1] == "hundred") {
      auto h = num_word(w[c]);
      if (!h || !(h->is_unit_1_9() || h->is(K::Teen) || h->is(K::Tens))) return std::nullopt;
      hundreds = h->value;
      c += 2;
    } else if (c + 2 < n && w[c + 2] == "hundred") {
      // Two words before "hundred" must be a tens word and a unit: "twenty five hundred" gives 25,
      // later multiplied to 2500.
      auto t = num_word(w[c]);
      auto u = num_word(w[c + 1]);
      if (!t || !t->is(K::Tens) || !u || !u->is_unit_1_9()) return std::nullopt;
      hundreds = t->value + u->value;
      c += 3;
    } else {
      auto g = small_group(w, c);
      if (!g) return std::nullopt;
      group = g->first;
      c += g->second;
    }
    if (hundreds) {
      auto g = checked_mul(*hundreds, 100);
      if (!g) return std::nullopt;
      group = *g;
      if (c < n && w[c] == "and") ++c;
      // The remainder is optional. In "one hundred thousand" the next word is a Scale, so no
      // remainder is read and the group stays at 100 for the multiplication below.
      if (auto rest = small_group(w, c)) {
        group += rest->first;
        c += rest->second;
      }
    }
    auto scale = c < n ? num_word(w[c]) : std::nullopt;
    // Without a scale of at least 1000 this was the last group, so every word must be used by now.
    // The limit of 1000 keeps a stray second "hundred" from being taken as a multiplier.
    if (!scale || !scale->is(K::Scale) || scale->value < 1000) {
      if (c != n) return std::nullopt;
      return checked_add(total, group);
    }
    // Scales must fall strictly: "two million three thousand" is valid, while "three thousand two
    // million" and a repeated "thousand" are refused.
    if (scale->value >= previous_scale) return std::nullopt;
    auto scaled = checked_mul(group, scale->value);
    if (!scaled) return std::nullopt;
    auto sum = checked_add(total, *scaled);
    if (!sum) return std::nullopt;
    total = *sum;
    previous_scale = scale->value;
    ++c;
    if (c < n && w[c] == "and") ++c;
    // A number may end directly after a scale, as in "five thousand". If another number word
    // follows, the loop reads it as the next group; any other word makes the whole phrase invalid.
    if (c >= n || !num_word(w[c])) {
      if (c != n) return std::nullopt;
      return total;
    }
  }
}

// Only the last word may be an ordinal. "twenty first" becomes "twenty one" and gives 21, "one
// hundred and first" gives 101. A lone "hundredth" has no value, because "hundred" without a
// multiplier has none.
std::optional<uint64_t> ordinal_value(Words words) {
  if (words.empty()) return std::nullopt;
  auto cardinal = ordinal_to_cardinal_word(words.back());
  if (!cardinal) return std::nullopt;
  // The copy holds views only. The replacement word points into the constant table, so it outlives
  // the call.
  std::vector<std::string_view> copy(words.begin(), words.end());
  copy.back() = *cardinal;
  return cardinal_value(copy);
}

// Reads years spoken as two halves: "nineteen eighty four" is 1900 + 84 and "twenty twenty four"
// is 2000 + 24. Forms such as "two thousand five" do not fit this pattern and are left to
// cardinal_value.
std::optional<uint16_t> year_value(Words words) {
  if (words.size() != 2 && words.size() != 3) return std::nullopt;
  static constexpr Entry<uint16_t> kCenturies[] = {
      {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000}};
  auto century = lookup(kCenturies, words[0]);
  if (!century) return std::nullopt;
  auto second = num_word(words[1]);
  // The second half must begin with a teen or a round ten. That keeps "twenty five" a plain 25 and
  // also turns away "nineteen hundred".
  if (!second || !(second->is(K::Teen) || second->is(K::Tens))) return std::nullopt;
  auto rest = cardinal_value(words.subspan(1));
  // Rules out a second half that has grown through a scale, such as "eleven hundred" after
  // "twenty". It also bounds the result at 2099, well within 16 bits.
  if (!rest || *rest >= 100) return std::nullopt;
  return static_cast<uint16_t>(*century + *rest);
}

std::optional<uint8_t> month_number(std::string_view word) { return lookup(kMonths, word); }
bool is_weekday(std::string_view word) { return listed(kWeekdays, word); }
bool is_measure_unit(std::string_view word) { return listed(kMeasureUnits, word); }
bool is_duration_unit(std::string_view word) { return listed(kDurationUnits, word); }
bool is_dimension_prefix(std::string_view word) { return word == "square" || word == "cubic"; }
bool is_numeric_head_noun(std::string_view word) { return listed(kHeadNouns, word); }

// Takes one or two words and gives nothing for any other count. Two words are tried as a
// temperature, then as a spoken "kilo" prefix, then as an area or volume. The flag in the result
// says whether a space goes before the symbol; it is false only for the degree signs.
std::optional<UnitSymbol> measure_unit_symbol(Words words) {
  if (words.size() == 1) return lookup(kUnitSymbols, words[0]);
  if (words.size() != 2) return std::nullopt;
  const std::string_view first = words[0], second = words[1];
  if (first == "degree" || first == "degrees") {
    if (second == "celsius" || second == "centigrade") return UnitSymbol{"°C", false};
    if (second == "fahrenheit") return UnitSymbol{"°F", false};
    return std::nullopt;
  }
  if (first == "kilo") {
    // "kilo" before an unprefixed metric unit is that unit's prefix ("kilo meters" is km).
    static constexpr std::pair<std::string_view, std::string_view> kKilo[] = {{"g", "kg"}, {"m", "km"}, {"L", "kL"}};
    // The lookup reduces every spelling to its symbol first, so "kilo meters" and "kilo metres"
    // both reach "m" and become "km". A unit that already has a prefix matches no base and gives
    // no symbol.
    auto unit = lookup(kUnitSymbols, second);
    if (!unit) return std::nullopt;
    for (const auto& [base, prefixed] : kKilo) {
      if (unit->symbol == base) return UnitSymbol{prefixed, true};
    }
    return std::nullopt;
  }
  const Base base = base_of(second);
  if (first == "square") {
    switch (base) {
      case Base::Foot: return UnitSymbol{"ft²", true};
      case Base::Mile: return UnitSymbol{"mi²", true};
      case Base::Metre: return UnitSymbol{"m²", true};
      case Base::Kilometre: return UnitSymbol{"km²", true};
      case Base::Centimetre: return UnitSymbol{"cm²", true};
      case Base::None: return std::nullopt;
    }
  }
  if (first == "cubic") {
    switch (base) {
      case Base::Foot: return UnitSymbol{"ft³", true};
      case Base::Metre: return UnitSymbol{"m³", true};
      // Feet, metres and centimetres are the units with a cubed symbol; "cubic miles" falls to the
      // default and gets none.
      case Base::Centimetre: return UnitSymbol{"cm³", true};
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Currency> major_currency_word(std::string_view word) { return lookup(kMajorCurrencies, word); }

std::optional<Currency> qualified_currency_word(std::string_view first, std::string_view second) {
  for (const auto& q : kQualified) {
    if (q.first == first && (q.second_a == second || q.second_b == second)) return q.currency;
  }
  return std::nullopt;
}

// One word can belong to several currencies, so the result is a list: "cents" fits dollars, euros
// and rand. A caller that already knows the major currency tests it with `contains`, which accepts
// "five dollars and twenty cents" but not yen with cents.
MinorUnits minor_currency_units(std::string_view word) {
  if (word == "cent" || word == "cents") return {{Currency::Dollar, Currency::Euro, Currency::Rand}, 3};
  if (word == "penny" || word == "pence") return {{Currency::Pound}, 1};
  if (word == "paisa" || word == "paise") return {{Currency::Rupee}, 1};
  if (word == "rappen" || word == "centime" || word == "centimes") return {{Currency::SwissFranc}, 1};
  if (word == "agora" || word == "agorot") return {{Currency::Shekel}, 1};
  return {};
}

}  // namespace dravo::normalize
