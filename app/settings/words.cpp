/*
 * Edits the snippet and vocabulary lists in memory and picks the text for the prompt preview;
 * saving a changed list is left to the caller. Both kinds of entry run through one pair of
 * templates, `upsert` and `remove_with_key`, and the public functions add only the entry type and
 * the error texts. Entries are matched by folded key, while `keep_as_written` compares exact
 * bytes.
 */
#include "app/settings/words.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/normalize/snippets.h"
#include "core/normalize/vocabulary.h"

namespace dravo::app::settings {
namespace {

struct Texts {
  std::string_view missing;   // "{} {key}" prefix
  std::string_view conflict;  // after the quoted new text
};

// Folds free text into the form of the entries' lookup keys: " Foo,  Bar " becomes "foo bar".
std::string key_of(std::string_view text) { return normalize::fold_words(text, normalize::word_spans(text)); }

template <typename Entry>
Status<std::string> upsert(std::vector<Entry>& list, std::optional<std::string_view> edited, Entry entry,
                           const Texts& texts) {
  using T = normalize::EntryTraits<Entry>;
  // Taken before `entry` is moved from.
  const std::string key = normalize::lookup_key(entry);
  auto with_key = [&](const std::string& k) {
    return std::find_if(list.begin(), list.end(), [&](const Entry& e) { return normalize::lookup_key(e) == k; });
  };
  if (!edited) {
    auto it = with_key(key);
    if (it != list.end()) *it = std::move(entry);
    else list.push_back(std::move(entry));
    return {};
  }
  const std::string edited_key = key_of(*edited);
  auto target = with_key(edited_key);
  if (target == list.end()) return Err(std::string(texts.missing) + log::quote_debug(edited_key));
  // Editing "acme" to "ACME" keeps the key "acme", so the entry must not be reported as its own
  // duplicate. Both checks come before the write, so a refusal leaves the list unchanged.
  if (key != edited_key && with_key(key) != list.end())
    return Err(log::quote_debug(entry.*T::kSpoken) + std::string(texts.conflict));
  *target = std::move(entry);
  return {};
}

template <typename Entry>
void remove_with_key(std::vector<Entry>& list, std::string_view text) {
  // An owned copy, so erasing cannot disturb it even if `text` views an entry of this list.
  const std::string key = key_of(unicode::trim_white_space(text));
  std::erase_if(list, [&](const Entry& e) { return normalize::lookup_key(e) == key; });
}

}  // namespace

void remove_snippets(std::vector<config::SnippetEntry>& list, std::string_view trigger) {
  remove_with_key(list, trigger);
}

void remove_vocabulary(std::vector<config::VocabularyEntry>& list, std::string_view spoken) {
  remove_with_key(list, spoken);
}

Status<std::string> upsert_snippet(std::vector<config::SnippetEntry>& list, std::optional<std::string_view> edited,
                                   config::SnippetEntry entry) {
  return upsert(list, edited, std::move(entry),
                Texts{"no snippet for ", " is already a saved snippet trigger. Edit that one instead."});
}

Status<std::string> upsert_vocabulary(std::vector<config::VocabularyEntry>& list,
                                      std::optional<std::string_view> edited, config::VocabularyEntry entry) {
  return upsert(list, edited, std::move(entry),
                Texts{"no vocabulary entry for ", " is already in your vocabulary. Edit that one instead."});
}

void keep_as_written(config::AppConfig& config, std::string_view term) {
  auto& terms = config.cleanup_vocabulary;
  if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.emplace_back(term);
}

std::optional<std::string> last_real_transcript(pipeline_runner::TraceStore& history, bool removing_all_data) {
  if (removing_all_data) return std::nullopt;
  auto latest = history.recent(1);
  if (!latest) {
    log::warn("dravo_app::settings", "prompt preview: could not read history", {{"err", latest.error().to_string()}});
    return std::nullopt;
  }
  // Only the newest entry counts: an empty one gives none instead of an older text. The order of
  // the tests guards `front()` on an empty list and the access to an unset text.
  if (latest->empty() || !latest->front().raw_text || latest->front().raw_text->empty()) return std::nullopt;
  return latest->front().raw_text;
}

}  // namespace dravo::app::settings
