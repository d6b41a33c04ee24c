#include "text-processing/itn/en/electronic.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "text-processing/itn/en/number_words.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::electronic {
namespace {

using Words = std::vector<std::string_view>;

// Web prefixes, tried in this order at the start of the text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWebPrefixes{{
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
    {"w w w dot ", "www."},
    {"w w w. ", "www."},
    {"w w w . ", "www."},
}};

// Symbol words of domains and web addresses.
constexpr std::array<std::pair<std::string_view, char>, 5> kAddressSymbols{
    {{"dot", '.'}, {"dash", '-'}, {"hyphen", '-'}, {"slash", '/'}, {"colon", ':'}}};

// Symbol words of the local part of an e-mail address ("dot" as a first word excepted).
constexpr std::array<std::pair<std::string_view, char>, 4> kLocalSymbols{
    {{"dot", '.'}, {"dash", '-'}, {"hyphen", '-'}, {"underscore", '_'}}};

// Words that end a domain or web address: they and the words after stay ordinary text.
constexpr std::array<std::string_view, 39> kStopWords{
    "or",   "an",   "is",   "in",   "on",   "at",   "to",   "of",   "by",    "as",    "it",    "be",    "do",
    "and",  "the",  "for",  "but",  "not",  "are",  "was",  "has",  "had",   "did",   "may",   "can",   "with",
    "from", "this", "that", "were", "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

template <std::size_t N>
std::optional<char> symbol_of(const std::array<std::pair<std::string_view, char>, N>& table, std::string_view lower) {
  for (const auto& [word, symbol] : table) {
    if (word == lower) return symbol;
  }
  return std::nullopt;
}

std::size_t character_count(std::string_view word) {
  return static_cast<std::size_t>(
      std::count_if(word.begin(), word.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_ascii_alphanumeric(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

bool all_ascii_letters(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), is_ascii_letter);
}

// The character a word spells in a domain: itself when it is one ASCII letter or digit,
// the digit of a digit word ("oh", "zero", "one" to "nine"; a lone "o" is the letter).
std::optional<char> spelled_character(std::string_view word, std::string_view lower) {
  if (word.size() == 1 && is_ascii_alphanumeric(word[0])) return word[0];
  return digit_char(lower);
}

std::string spell_address(std::string_view text) {
  const Words words = split_words(text);
  std::string out;
  const auto stop_at = [&](std::size_t i) {
    if (!out.empty()) out.push_back(' ');
    out += join_words(words, i);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string l = lowercase(w);
    const bool long_word = character_count(w) >= 2;
    if (long_word && is_listed(kStopWords, l)) {
      stop_at(i);
      return out;
    }
    if (const auto symbol = symbol_of(kAddressSymbols, l)) {
      out.push_back(*symbol);
    } else if (const auto c = spelled_character(w, l)) {
      const bool joins_next = is_ascii_letter(*c) && i + 1 < words.size() && words[i + 1].size() > 1 &&
                              all_ascii_letters(words[i + 1]) && !symbol_of(kAddressSymbols, lowercase(words[i + 1]));
      if (joins_next) {
        out.push_back(ascii_lower(*c));
        out += words[++i];
      } else {
        out.push_back(*c);
      }
    } else if (long_word && all_ascii_letters(w)) {
      out += w;
    } else {
      stop_at(i);
      return out;
    }
  }
  return out;
}

std::string local_part(std::string_view text) {
  const Words words = split_words(text);
  std::string out;
  bool space_next = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string l = lowercase(w);
    if (const auto digit = digit_char(l)) {
      if (space_next) out.push_back(' ');
      out.push_back(*digit);
      space_next = false;
    } else if (l == "dot" && i == 0) {
      out += w;
      out.push_back(' ');
      space_next = false;
    } else if (const auto symbol = symbol_of(kLocalSymbols, l)) {
      out.push_back(*symbol);
      space_next = false;
    } else {
      if (space_next) out.push_back(' ');
      out += w;
      space_next = character_count(w) >= 2 && contains(w, ".");
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string_view input = trim(text);
  const Lowered lowered(input);
  const std::string_view lower = lowered.view();

  if (const auto at = lower.find(" at "); at != std::string_view::npos) {
    if (contains(lower.substr(at + 4), " dot ")) {
      const std::string_view local = input.substr(0, lowered.source_floor(at));
      const std::string_view domain = input.substr(lowered.source_ceil(at + 4));
      return local_part(local) + "@" + spell_address(domain);
    }
  }
  for (const auto& [spoken, written] : kWebPrefixes) {
    // A prefix with nothing after it counts too: its trailing space was trimmed away.
    const bool bare = lower == spoken.substr(0, spoken.size() - 1);
    if (!bare && !lower.starts_with(spoken)) continue;
    if (bare) return std::string(written);
    return std::string(written) + spell_address(input.substr(lowered.source_ceil(spoken.size())));
  }
  if (contains(lower, " dot ")) {
    std::string spelled = spell_address(input);
    if (contains(spelled, ".")) return spelled;
  }
  return std::nullopt;
}

}  // namespace dravo::text_processing::itn::en::electronic
