/*
 * Splits text at white space into pieces, strips punctuation from both ends of each piece, cuts
 * the rest at ASCII hyphens and emits one lower-cased token per part, with byte offsets into the
 * original text. `tokenize` owns the quotation parity and lends it to `tokenize_piece`, so pieces
 * must be handled in text order. Stripped closing punctuation survives only as flags on the
 * piece's last token. `meridiem` is a separate exact match on one word.
 */
#include <algorithm>

#include "core/base/unicode.h"
#include "core/normalize/detect.h"
#include "core/normalize/word_lookup.h"

namespace dravo::normalize {
namespace {

bool is_leading_mark(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U'[':
    case U'{':
    case U'\u00A1':
    case U'\u2018':
    case U'\u201C': return true;
    default: return false;
  }
}

bool is_trailing_mark(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U'\'':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
    case U'\u2013':
    case U'\u2014':
    case U'\u2019':
    case U'\u201D': return true;
    default: return false;
  }
}

// Every mark here is also a trailing mark; one missing from that set would stop the stripping loop
// and never be seen as a break.
bool is_break_mark(char32_t c) {
  switch (c) {
    case U'!':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'\u2013':
    case U'\u2014': return true;
    default: return false;
  }
}

// An undecodable scalar is not a space, so it stays inside its piece.
bool is_space(const unicode::Scalar& c) { return c.valid && unicode::is_white_space(c.value); }

// Turns one white-space-free piece into tokens; `in_quotes` carries the quotation
// parity across pieces.
void tokenize_piece(std::string_view text, const std::vector<unicode::Scalar>& piece, bool& in_quotes,
                    std::vector<Token>& out) {
  size_t first = 0, last = piece.size();
  size_t leading_quotes = 0;
  while (first < last && is_leading_mark(piece[first].value)) {
    if (piece[first].value == U'"') ++leading_quotes;
    ++first;
  }
  if (leading_quotes % 2 == 1) in_quotes = !in_quotes;
  const bool quoted = in_quotes;
  // Quotes after the leading marks affect later pieces only, because `quoted` is already fixed.
  // For `"new york"`, the piece `"new` turns the parity on, and `york"` is still quoted but turns
  // it off for what follows.
  const size_t rest_quotes =
      static_cast<size_t>(std::count_if(piece.begin() + static_cast<std::ptrdiff_t>(first), piece.end(),
                                        [](const unicode::Scalar& c) { return c.value == U'"'; }));
  if (rest_quotes % 2 == 1) in_quotes = !in_quotes;

  bool break_after = false, comma_after = false;
  while (last > first && is_trailing_mark(piece[last - 1].value)) {
    --last;
    break_after = break_after || is_break_mark(piece[last].value);
    comma_after = comma_after || piece[last].value == U',';
  }
  // A piece made only of marks yields no token, yet its quotes have already changed the parity.
  if (first == last) return;

  const size_t core_start = piece[first].offset;
  const size_t core_end = piece[last - 1].offset + piece[last - 1].length;
  const size_t before = out.size();
  size_t sub = core_start;
  // Runs up to and including `core_end` so that the last part is emitted by the same code as the
  // others. "twenty-one," at offset 0 has its core at 0 to 10 and gives [0, 6) and [7, 10), with
  // `comma_after` on "one".
  for (size_t at = core_start; at <= core_end; ++at) {
    if (at < core_end && text[at] != '-') continue;
    // Doubled or outer hyphens leave empty parts, which are skipped; this also keeps `raw[0]`
    // valid.
    if (at > sub) {
      std::string_view raw = text.substr(sub, at - sub);
      Token t;
      t.text = fold_case(raw);
      t.start = sub;
      t.end = at;
      t.has_digit = std::any_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
      t.quoted = quoted;
      t.capital = raw[0] >= 'A' && raw[0] <= 'Z';
      out.push_back(std::move(t));
    }
    sub = at + 1;
  }
  // A core of hyphens alone adds nothing, and `out.back()` would then be an earlier piece's token
  // or not exist.
  if (out.size() > before) {
    out.back().break_after = break_after;
    out.back().comma_after = comma_after;
  }
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> out;
  std::vector<unicode::Scalar> piece;
  bool in_quotes = false;
  for (unicode::Scalar c : unicode::scalars(text)) {
    if (is_space(c)) {
      if (!piece.empty()) tokenize_piece(text, piece, in_quotes, out);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) tokenize_piece(text, piece, in_quotes, out);
  return out;
}

// Matches lower case only, as folded tokens have it. "A.M." loses its last dot as a trailing mark
// and arrives as "a.m", hence the forms without a final dot.
std::optional<Meridiem> meridiem(std::string_view word) {
  if (word == "am" || word == "a.m" || word == "a.m.") return Meridiem::Am;
  if (word == "pm" || word == "p.m" || word == "p.m.") return Meridiem::Pm;
  return std::nullopt;
}

}  // namespace dravo::normalize
