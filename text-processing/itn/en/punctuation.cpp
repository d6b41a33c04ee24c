/*
 * Lowercases and trims the span, then compares it as a whole with a constant table of spoken names
 * and gives the mark of the entry that matches. A name inside a longer text does not count, so
 * "comma please" gives nothing.
 */
#include "text-processing/itn/en/punctuation.h"

#include <array>
#include <utility>

#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::punctuation {
namespace {

// PUNCTUATION: spoken names and their marks; the first equal name wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kPunctuation{{
    {"exclamation point", "!"},
    {"exclamation mark", "!"},
    {"question mark", "?"},
    {"open parenthesis", "("},
    {"close parenthesis", ")"},
    {"left parenthesis", "("},
    {"right parenthesis", ")"},
    {"open bracket", "["},
    {"close bracket", "]"},
    {"left bracket", "["},
    {"right bracket", "]"},
    {"open brace", "{"},
    {"close brace", "}"},
    {"left brace", "{"},
    {"right brace", "}"},
    {"double quote", "\""},
    {"single quote", "'"},
    {"forward slash", "/"},
    {"back slash", "\\"},
    {"period", "."},
    {"dot", "."},
    {"comma", ","},
    {"colon", ":"},
    {"semicolon", ";"},
    {"hyphen", "-"},
    {"dash", "-"},
    {"ellipsis", "..."},
    {"ampersand", "&"},
    {"asterisk", "*"},
    {"at sign", "@"},
    {"hash", "#"},
    {"percent", "%"},
    {"plus", "+"},
    {"equals", "="},
    {"tilde", "~"},
    {"underscore", "_"},
    {"pipe", "|"},
    {"slash", "/"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string lower = lowercase(text);
  // The key is a view into the lowercased copy, which therefore has to stay alive until the scan
  // ends.
  const std::string_view key = trim(lower);
  for (const auto& [spoken, symbol] : kPunctuation) {
    // Equality on the whole key keeps "slash" from matching "forward slash", so the order of such
    // entries does not matter.
    if (key == spoken) return std::string(symbol);
  }
  // An empty or blank span also ends here, because no entry has an empty name.
  return std::nullopt;
}

}  // namespace dravo::text_processing::itn::en::punctuation
