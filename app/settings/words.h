// Insert-or-replace of the user's snippets and vocabulary entries, matched on their
// lookup keys (the folded words of the trigger or spoken form), so texts that differ
// only in case, punctuation or spacing are one entry. Plain functions over a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/config/app_config.h"
#include "core/config/records.h"
#include "core/pipeline_runner/history_store.h"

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

// Removes, keeping the order of the rest, every entry whose lookup key is that of
// `text` with the white space around it removed; none removed is no error.
void remove_snippets(std::vector<config::SnippetEntry>& list, std::string_view trigger);
void remove_vocabulary(std::vector<config::VocabularyEntry>& list, std::string_view spoken);

// Appends `term` to the terms clean-up keeps as written unless an entry is equal byte
// for byte (no trimming or case folding).
void keep_as_written(config::AppConfig& config, std::string_view term);

// The raw text of the latest dictation for the clean-up prompt preview; none while a
// removal of all data is under way (history is not read then), when history is empty
// or its latest text is empty, and when the store fails (logged).
std::optional<std::string> last_real_transcript(pipeline_runner::TraceStore& history, bool removing_all_data);

}  // namespace dravo::app::settings
