// Word-keyed lookups behind the user's vocabulary and snippets: entries keyed by their
// folded words (lower-cased, joined by single spaces) and applied to text by a window
// search that prefers the longest key. `EntryLookup<Entry>` is specialised through
// `EntryTraits<Entry>` (vocabulary.h, snippets.h). Immutable once built; safe to share
// between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/normalize/span.h"

namespace dravo::normalize {

// Byte ranges of the words of `text`: maximal runs of letters and digits (ASCII, or
// Unicode alphabetic or numeric).
std::vector<ByteRange> word_spans(std::string_view text);
// Full Unicode lower case, without ICU for plain ASCII.
std::string fold_case(std::string_view text);
// The words lower-cased (full Unicode) and joined by single spaces.
std::string fold_words(std::string_view text, const std::vector<ByteRange>& words);

// Why an entry was refused.
enum class EntryProblem : uint8_t { NoWords, EmptyReplacement };

// A refused vocabulary entry or snippet, with the sentence the settings show.
struct EntryError {
  enum class List : uint8_t { Vocabulary, Snippets };
  List list;
  EntryProblem problem;
  std::string to_string() const;
  bool operator==(const EntryError&) const = default;
};

// The problem with an entry whose words fold to `key` and whose replacement is
// `replacement`, or none when it is valid.
std::optional<EntryProblem> entry_problem(std::string_view key, std::string_view replacement);
// `text` without its leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

namespace detail {

// The shared table and window search; Vocabulary and Snippets differ only in how the
// replacement is derived from the matched text and in the labels of their edits.
class WordLookup {
 public:
  struct Labels {
    std::string_view kind;
    SpanOrigin origin;
    SpanClass span_class;
  };
  // Builds the replacement for an entry's text and the matched source text.
  using Replace = std::string (*)(std::string_view entered, std::string_view source);

  // Adds one entry (already validated), replacing an earlier one with the same key.
  void insert(std::string key, std::string replacement);
  void count_skipped() { ++skipped_; }

  PassOutput apply(std::string_view text, const Labels& labels, Replace replace) const;

  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
  size_t max_words() const { return max_words_; }
  uint32_t skipped() const { return skipped_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
  size_t max_words_ = 0;
  uint32_t skipped_ = 0;
};

}  // namespace detail

// What a list's entry type provides: the member holding the spoken form, the member
// holding the replacement, the list it belongs to, the labels of its edits and how the
// replacement is derived from the entered text and the matched source.
template <typename Entry>
struct EntryTraits;

template <typename Entry>
std::string lookup_key(const Entry& entry) {
  const std::string& spoken = entry.*EntryTraits<Entry>::kSpoken;
  return fold_words(spoken, word_spans(spoken));
}

// NoWords when the spoken form folds to nothing, EmptyReplacement for a zero-length
// replacement (spaces only are valid).
template <typename Entry>
std::optional<EntryProblem> validate(const Entry& entry) {
  return entry_problem(lookup_key(entry), entry.*EntryTraits<Entry>::kReplacement);
}

// The entry with both texts trimmed, or why the settings cannot save it.
template <typename Entry>
Result<Entry, EntryError> validated_entry(const Entry& entry) {
  using T = EntryTraits<Entry>;
  Entry trimmed = entry;
  trimmed.*T::kSpoken = std::string(trim_white_space(entry.*T::kSpoken));
  trimmed.*T::kReplacement = std::string(trim_white_space(entry.*T::kReplacement));
  if (auto problem = validate(trimmed)) return Err(EntryError{T::kList, *problem});
  return trimmed;
}

template <typename Entry>
class EntryLookup {
 public:
  // Invalid entries are left out and counted; a later entry replaces an earlier one
  // with the same key.
  static EntryLookup from_entries(std::span<const Entry> entries) {
    EntryLookup out;
    for (const Entry& e : entries) {
      if (validate(e)) {
        out.table_.count_skipped();
      } else {
        out.table_.insert(lookup_key(e), e.*EntryTraits<Entry>::kReplacement);
      }
    }
    return out;
  }

  // Replaces every known spoken form; `skipped` of the result is always 0.
  PassOutput apply(std::string_view text) const {
    return table_.apply(text, EntryTraits<Entry>::kLabels, &EntryTraits<Entry>::replace);
  }

  const std::map<std::string, std::string, std::less<>>& entries() const { return table_.entries(); }
  size_t max_words() const { return table_.max_words(); }
  uint32_t skipped() const { return table_.skipped(); }

 private:
  detail::WordLookup table_;
};

}  // namespace dravo::normalize
