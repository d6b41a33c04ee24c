/*
 * Finds the words of a text, folds them into keys and replaces the longest known runs in one pass
 * from left to right. Entry keys and text windows go through the same folding, so a match is plain
 * string equality. `WordLookup::apply` folds each word once, then joins up to `max_words_`
 * neighbours into a key for each lookup. The search reads only the input, so replacements are
 * never searched again.
 */
#include "core/normalize/word_lookup.h"

#include <algorithm>

#include "core/base/ascii.h"
#include "core/base/unicode.h"

namespace dravo::normalize {
namespace {

bool is_word_scalar(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return unicode::is_alphanumeric(c);
}

// Lower-cases one word, without ICU when it is plain ASCII.
void append_folded(std::string& out, std::string_view word) {
  // The cast matters where `char` is signed: bytes from 0x80 up would be negative there and pass
  // for ASCII.
  const bool plain = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  out += plain ? ascii::lower(word) : unicode::to_lower(word);
}

// One character of a multi-word window's gap that joins two words.
}  // namespace

std::string fold_case(std::string_view text) {
  std::string out;
  append_folded(out, text);
  return out;
}

namespace {

bool is_joiner(char c) { return c == ' ' || c == '\'' || c == '-' || c == '.' || c == '/' || c == '_'; }

}  // namespace

// A word opens as an empty range and grows with each further word character; any other or
// undecodable character closes it. "New-York" gives [0, 3) and [4, 8).
std::vector<ByteRange> word_spans(std::string_view text) {
  std::vector<ByteRange> out;
  bool in_word = false;
  for (unicode::Scalar c : unicode::scalars(text)) {
    const bool word = c.valid && is_word_scalar(c.value);
    if (word && !in_word) out.push_back({c.offset, c.offset});
    if (word) out.back().end = c.offset + c.length;
    in_word = word;
  }
  return out;
}

std::string fold_words(std::string_view text, const std::vector<ByteRange>& words) {
  std::string key;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) key += ' ';
    append_folded(key, text.substr(words[i].start, words[i].length()));
  }
  return key;
}

std::string EntryError::to_string() const {
  const bool vocabulary = list == List::Vocabulary;
  if (problem == EntryProblem::NoWords) {
    return vocabulary ? "the spoken form needs at least one letter or digit"
                      : "the trigger needs at least one letter or digit";
  }
  return vocabulary ? "the written form cannot be empty" : "the expansion cannot be empty";
}

// The key is checked first, so an entry with both problems reports `NoWords`.
std::optional<EntryProblem> entry_problem(std::string_view key, std::string_view replacement) {
  if (key.empty()) return EntryProblem::NoWords;
  if (replacement.empty()) return EntryProblem::EmptyReplacement;
  return std::nullopt;
}

// The result is a view into `text`, which must outlive it. With nothing but white space, `start`
// stays at the size and `end` at 0, which selects the empty view.
std::string_view trim_white_space(std::string_view text) {
  size_t start = text.size();
  size_t end = 0;
  for (unicode::Scalar c : unicode::scalars(text)) {
    if (c.valid && unicode::is_white_space(c.value)) continue;
    start = std::min(start, c.offset);
    end = c.offset + c.length;
  }
  return start < end ? text.substr(start, end - start) : std::string_view{};
}

namespace detail {

void WordLookup::insert(std::string key, std::string replacement) {
  // Relies on keys having exactly one space between words: "a b c" has two, so three words. An
  // empty key would count as one word; `from_entries` filters those out beforehand.
  const size_t words = static_cast<size_t>(std::count(key.begin(), key.end(), ' ')) + 1;
  max_words_ = std::max(max_words_, words);
  entries_.insert_or_assign(std::move(key), std::move(replacement));
}

PassOutput WordLookup::apply(std::string_view text, const Labels& labels, Replace replace) const {
  PassOutput out;
  if (max_words_ == 0) {
    out.text = std::string(text);
    return out;
  }
  const std::vector<ByteRange> words = word_spans(text);
  std::vector<std::string> folded;
  folded.reserve(words.size());
  for (const ByteRange& w : words) {
    folded.emplace_back();
    append_folded(folded.back(), text.substr(w.start, w.length()));
  }
  // Whether words k and k+1 are joined by exactly one joining character.
  auto joined = [&](size_t k) { return words[k + 1].start == words[k].end + 1 && is_joiner(text[words[k].end]); };

  out.text.reserve(text.size());
  size_t cursor = 0;
  std::string key;
  size_t g = 0;
  while (g < words.size()) {
    bool matched = false;
    // Widest window first, which makes the longest key win. `g` is below the word count, so `m`
    // starts at 1 or more, and the loop ends before the unsigned counter could wrap.
    for (size_t m = std::min(max_words_, words.size() - g); m >= 1; --m) {
      bool qualifies = true;
      // The bound keeps `k + 1` inside the window, as `joined` reads the word after `k`.
      for (size_t k = g; k + 1 < g + m && qualifies; ++k) qualifies = joined(k);
      // A bad gap rules out this width only; a narrower window may end before it.
      if (!qualifies) continue;
      key.clear();
      for (size_t k = g; k < g + m; ++k) {
        if (k > g) key += ' ';
        key += folded[k];
      }
      auto it = entries_.find(key);
      if (it == entries_.end()) continue;

      const ByteRange source{words[g].start, words[g + m - 1].end};
      const std::string_view matched_text = text.substr(source.start, source.length());
      std::string replacement = replace(it->second, matched_text);
      // All matched words are consumed even if the text stays the same, so a shorter entry cannot
      // match inside them.
      g += m;
      matched = true;
      if (replacement != matched_text) {
        // Copies the untouched text since the last edit before `at` is taken, so the output range
        // starts exactly at the replacement.
        out.text.append(text.substr(cursor, source.start - cursor));
        const size_t at = out.text.size();
        out.text += replacement;
        out.spans.push_back(NormalizedSpan{std::string(matched_text), std::move(replacement), std::nullopt, labels.kind,
                                           source, ByteRange{at, out.text.size()}, labels.origin, labels.span_class});
        // Moves only on a real edit; a match that changes nothing is copied along with the next
        // stretch or the tail.
        cursor = source.end;
      }
      break;
    }
    if (!matched) ++g;
  }
  out.text.append(text.substr(cursor));
  return out;
}

}  // namespace detail
}  // namespace dravo::normalize
