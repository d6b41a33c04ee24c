// The words screen: snippets and vocabulary entries, added (or replacing the entry with
// the same lookup key, in its place) and removed by lookup key.
#include <array>

#include "app/commands/bodies.h"
#include "app/commands/word_entries.h"
#include "app/settings/words.h"
#include "core/normalize/snippets.h"
#include "core/normalize/vocabulary.h"

namespace dravo::commands {
namespace {

using config::AppConfig;

// Turns each command's arguments into one change to a list in the settings. An add builds the
// entry and gives `put_word_entry` the upsert function and the list it belongs to; a removal gives
// `remove_words` a closure that edits the list. Both routes save through the settings and reply
// only afterwards, so a refused entry or a failed save comes back as a rejection.
Outcome add_snippet(Context& ctx) {
  return put_word_entry(
      ctx, std::nullopt,
      config::SnippetEntry{ctx.args.get<std::string>("trigger"), ctx.args.get<std::string>("expansion")},
      &app::settings::upsert_snippet, &AppConfig::snippets, "snippet added");
}

Outcome add_vocabulary_entry(Context& ctx) {
  return put_word_entry(
      ctx, std::nullopt,
      config::VocabularyEntry{ctx.args.get<std::string>("spoken"), ctx.args.get<std::string>("written")},
      &app::settings::upsert_vocabulary, &AppConfig::vocabulary, "vocabulary entry added");
}

// Saved and logged even when nothing matched.
Outcome remove_words(Context& ctx, const std::function<void(AppConfig&)>& remove, std::string_view logged) {
  auto state = ctx.state<app::AppState>();
  // Returns before the log line, so a removal is logged only once it has been saved.
  if (auto saved = state->update_config(remove); !saved) return reject_with(saved.error());
  log::info(kSettingsLog, logged);
  return settings_view_reply(ctx, *state);
}

// Matching is by lookup key, so " my  ADDRESS. " removes both "my address" and "My-Address".
Outcome remove_snippet(Context& ctx) {
  // A reference into the arguments held by `ctx`. The closure captures it by reference too, which
  // works because the update runs before this function returns.
  const std::string& trigger = ctx.args.get<std::string>("trigger");
  return remove_words(
      ctx, [&](AppConfig& c) { app::settings::remove_snippets(c.snippets, trigger); }, "snippet removed");
}

Outcome remove_vocabulary_entry(Context& ctx) {
  const std::string& spoken = ctx.args.get<std::string>("spoken");
  return remove_words(
      ctx, [&](AppConfig& c) { app::settings::remove_vocabulary(c.vocabulary, spoken); }, "vocabulary entry removed");
}

constexpr StateParam kAppState[] = {state_param<app::AppState>("state")};

constexpr std::array<Body, 4> kBodies{{
    {"add_snippet", &add_snippet, nullptr, kAppState},
    {"remove_snippet", &remove_snippet, nullptr, kAppState},
    {"add_vocabulary_entry", &add_vocabulary_entry, nullptr, kAppState},
    {"remove_vocabulary_entry", &remove_vocabulary_entry, nullptr, kAppState},
}};

}  // namespace

// Refers to static storage, so callers may keep the span.
std::span<const Body> word_bodies() { return kBodies; }

}  // namespace dravo::commands
