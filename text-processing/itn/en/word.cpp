/*
 * Joins single letters to a final number, or sets a closing punctuation mark apart from the number
 * before it. parse tries the letter form first and declines when neither fits.
 */
#include "text-processing/itn/en/word.h"

#include "text-processing/itn/en/cardinal.h"
#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::word {
namespace {

// "!" to "/", ":" to "@", "[" to "`" and "{" to "~".
bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

std::optional<std::string> letters_and_number(std::string_view text) {
  const auto words = split_words(text);
  if (words.size() < 2) return std::nullopt;
  const auto number = cardinal::words_to_i64(words.back());
  if (!number) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    // Letters keep their case and lose the spaces between them: "A B one" gives "AB1". One longer
    // word declines the whole text.
    if (words[i].size() != 1 || !is_ascii_letter(words[i][0])) return std::nullopt;
    out.push_back(words[i][0]);
  }
  return out + to_decimal(*number);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  if (auto written = letters_and_number(text)) return written;
  // At least one byte must precede the mark, and only one mark is removed, so "twenty five."
  // passes "twenty five" on.
  if (text.size() > 1 && is_ascii_punctuation(text.back())) {
    if (const auto number = cardinal::parse(text.substr(0, text.size() - 1))) {
      return *number + " " + text.back();
    }
  }
  return std::nullopt;
}

}  // namespace dravo::text_processing::itn::en::word
