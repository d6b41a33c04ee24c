/*
 * Pins how vocabulary upserts match and fail, that kept terms are compared exactly, and which
 * dictation feeds the prompt preview. The upsert cases sit in a table and run on plain lists,
 * while the preview test grows one in-memory history step by step, so its checks depend on their
 * order.
 */
#include "app/settings/words.h"

#include <gtest/gtest.h>

namespace dravo::app::settings {
namespace {

using config::VocabularyEntry;
using List = std::vector<VocabularyEntry>;

TEST(VocabularyUpsert, MatchesOnLookupKeys) {
  struct Case {
    const char* name;
    List before;
    std::optional<std::string_view> edited;
    VocabularyEntry entry;
    List after;  // unchanged when `error` is set
    std::string error;
  };
  // The lookup keys are "foo", "bar" and "acme": the stored "Bar!" folds to the key that the edit
  // to "bar" collides with.
  const List three = {{"foo", "Foo"}, {"Bar!", "BAR"}, {"acme", "Acme"}};
  const std::vector<Case> cases = {
      {"add replaces the entry with that key in place",
       {{"x", "X"}, {"hello world", "hw"}, {"y", "Y"}},
       std::nullopt,
       {"Hello World", "Hello World!"},
       {{"x", "X"}, {"Hello World", "Hello World!"}, {"y", "Y"}},
       ""},
      {"add appends a new key",
       three,
       std::nullopt,
       {"zed", "Z"},
       {{"foo", "Foo"}, {"Bar!", "BAR"}, {"acme", "Acme"}, {"zed", "Z"}},
       ""},
      {"an edit keeping the key does not collide with itself",
       three,
       "acme",
       {"ACME", "ACME Inc"},
       {{"foo", "Foo"}, {"Bar!", "BAR"}, {"ACME", "ACME Inc"}},
       ""},
      {"an edit onto another entry's key",
       three,
       "foo",
       {"bar", "b"},
       three,
       "\"bar\" is already in your vocabulary. Edit that one instead."},
      {"an edit of a missing entry names its key",
       three,
       " Foo,  Bar ",
       {"baz", "b"},
       three,
       "no vocabulary entry for \"foo bar\""},
  };
  for (const Case& c : cases) {
    // A copy, since the table is const and `before` is needed again to show that a refused edit
    // changed nothing.
    List list = c.before;
    auto r = upsert_vocabulary(list, c.edited, c.entry);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name;
      EXPECT_EQ(list, c.after) << c.name;
    } else {
      // Fatal, because `error()` is read next.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      EXPECT_EQ(list, c.before) << c.name;
    }
  }
}

TEST(KeepAsWritten, ComparesByteForByte) {
  config::AppConfig c;
  // Starts from no terms, whatever a default config holds.
  c.cleanup_vocabulary.clear();
  keep_as_written(c, "Lisbon");
  keep_as_written(c, "Lisbon");
  EXPECT_EQ(c.cleanup_vocabulary, std::vector<std::string>{"Lisbon"});
  keep_as_written(c, "lisbon");
  EXPECT_EQ(c.cleanup_vocabulary, (std::vector<std::string>{"Lisbon", "lisbon"}));
}

TEST(LastRealTranscript, LatestNonEmptyRawText) {
  pipeline_runner::InMemoryTraceStore history;
  EXPECT_EQ(last_real_transcript(history, false), std::nullopt);
  pipeline_runner::HistoryEntry entry;
  entry.trace.trace_id = "a";
  entry.raw_text = "hello there";
  entry.inserted_at_unix_ms = 1;
  ASSERT_TRUE(history.insert(entry));
  EXPECT_EQ(last_real_transcript(history, false), "hello there");
  // Same history as the line above, with only the flag changed.
  EXPECT_EQ(last_real_transcript(history, true), std::nullopt);
  // The newer "b" has an empty text, so the result is none although "hello there" was stored
  // before it.
  entry.trace.trace_id = "b";
  entry.raw_text = "";
  entry.inserted_at_unix_ms = 2;
  ASSERT_TRUE(history.insert(entry));
  EXPECT_EQ(last_real_transcript(history, false), std::nullopt);
}

}  // namespace
}  // namespace dravo::app::settings
