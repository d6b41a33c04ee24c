// Insert-or-replace of the user's snippets and vocabulary entries, matched on their
// lookup keys (the folded words of the trigger or spoken form), so texts that differ
// only in case, punctuation or spacing are one entry. Plain functions over a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/config/records.h"

namespace dravo::app::settings {

// `edited` none: overwrites in place the first entry with the new entry's key, or
// appends; never fails. `edited` given: overwrites the entry with that key in place;
// fails with "no snippet for \"{key}\"" when none has it, or with "\"{trigger}\" is
// already a saved snippet trigger. Edit that one instead." when another entry already
// has the new key.
Status<std::string> upsert_snippet(std::vector<config::SnippetEntry>& list, std::optional<std::string_view> edited,
                                   config::SnippetEntry entry);
// The vocabulary twin: "no vocabulary entry for \"{key}\"" and "\"{spoken}\" is already
// in your vocabulary. Edit that one instead.".
Status<std::string> upsert_vocabulary(std::vector<config::VocabularyEntry>& list,
                                      std::optional<std::string_view> edited, config::VocabularyEntry entry);

}  // namespace dravo::app::settings
