// The user's vocabulary: spoken forms replaced by written forms, matched on folded
// words ("New-York", "new york" and "NEW  YORK!" all give the key "new york"). Built
// once per normalisation stage from the settings' list; immutable and safe to share
// between threads.
#pragma once

#include <string>
#include <string_view>

#include "core/config/records.h"
#include "core/normalize/word_lookup.h"

namespace dravo::normalize {

template <>
struct EntryTraits<config::VocabularyEntry> {
  static constexpr auto kSpoken = &config::VocabularyEntry::spoken;
  static constexpr auto kReplacement = &config::VocabularyEntry::written;
  static constexpr EntryError::List kList = EntryError::List::Vocabulary;
  static constexpr detail::WordLookup::Labels kLabels{"vocabulary.user_term", SpanOrigin::Vocabulary,
                                                      SpanClass::Vocabulary};
  // The written form as entered, except that an all-letter, all-lower-case one takes a
  // capital when the matched text starts (at its first letter) with one.
  static std::string replace(std::string_view written, std::string_view source);
};

using Vocabulary = EntryLookup<config::VocabularyEntry>;

}  // namespace dravo::normalize
