// The user's snippets: spoken triggers replaced by their expansions exactly as entered,
// matched on folded words. Built once per normalisation stage from the settings' list;
// immutable and safe to share between threads.
#pragma once

#include <string>
#include <string_view>

#include "core/config/records.h"
#include "core/normalize/word_lookup.h"

namespace dravo::normalize {

template <>
struct EntryTraits<config::SnippetEntry> {
  static constexpr auto kSpoken = &config::SnippetEntry::trigger;
  static constexpr auto kReplacement = &config::SnippetEntry::expansion;
  static constexpr EntryError::List kList = EntryError::List::Snippets;
  static constexpr detail::WordLookup::Labels kLabels{"snippet.expansion", SpanOrigin::Snippet, SpanClass::Snippet};
  static std::string replace(std::string_view expansion, std::string_view) { return std::string(expansion); }
};

using Snippets = EntryLookup<config::SnippetEntry>;

}  // namespace dravo::normalize
