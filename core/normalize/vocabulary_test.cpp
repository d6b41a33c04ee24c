/*
 * Exercises the vocabulary and snippet lookups from entry validation to the edited text and its
 * recorded spans. Most cases build a fresh lookup from a short entry list and apply it to one
 * sentence, so no state passes between tests. The two entry types share the table and window
 * search, and the snippet cases pin down where their messages, labels and replacement rule differ.
 */
#include "core/normalize/snippets.h"
#include "core/normalize/vocabulary.h"

#include <gtest/gtest.h>

namespace dravo::normalize {
namespace {

using config::SnippetEntry;
using config::VocabularyEntry;

std::string vocab(std::vector<VocabularyEntry> entries, std::string_view text) {
  return Vocabulary::from_entries(entries).apply(text).text;
}

// Separators never enter a key, whatever their kind or number, so all three spellings meet in one
// entry.
TEST(Vocabulary, LookupKeysFoldWords) {
  for (std::string_view spoken : {"New-York", "new york", "NEW  YORK!"}) {
    EXPECT_EQ(lookup_key(VocabularyEntry{std::string(spoken), "x"}), "new york") << spoken;
  }
  // "ß" stays as it is: keys are lower-cased, not case-folded to "ss".
  EXPECT_EQ(lookup_key(VocabularyEntry{"ÉCOLE Straße", "x"}), "école straße");
  EXPECT_EQ(lookup_key(SnippetEntry{"  My Address. ", "x"}), "my address");
}

// "New York" still gives "new york city", because the space in the written form rules out the
// added capital. "Git lab" is two words with the key "git lab" and so misses "gitlab", while
// "GITLAB" matches and has just its first letter raised.
TEST(Vocabulary, CapitalisationRule) {
  struct Case {
    VocabularyEntry entry;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {{"kubernetes", "kubernetes"}, "Kubernetes is great", "Kubernetes is great"},
      {{"wordforge", "WordForge"}, "wordforge and Wordforge", "WordForge and WordForge"},
      {{"new york", "new york city"}, "New York", "new york city"},
      {{"gitlab", "gitlab"}, "I use Git lab and GITLAB", "I use Git lab and Gitlab"},
      {{"kube", "k8s"}, "Kube", "k8s"},
      {{"eclair", "éclair"}, "Eclair time", "Éclair time"},
  };
  for (const auto& c : cases) EXPECT_EQ(vocab({c.entry}, c.text), c.expected) << c.text;
}

// The derived replacement "Kubernetes" equals the matched text, so the match is consumed without
// recording a span.
TEST(Vocabulary, NoEditWhenReplacementEqualsSource) {
  PassOutput out =
      Vocabulary::from_entries(std::vector<VocabularyEntry>{{"kubernetes", "kubernetes"}}).apply("Kubernetes is great");
  EXPECT_TRUE(out.spans.empty());
}

// Two spaces, or a comma and a space, make a gap of two bytes and break the window. The "!" lies
// after the last word, outside the replaced range, and is kept.
TEST(Vocabulary, WindowsNeedOneJoiningCharacter) {
  std::vector<VocabularyEntry> entries{{"new york", "NYC"}};
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"new-york", "NYC"},   {"new.york", "NYC"},        {"new york", "NYC"},
      {"new_york!", "NYC!"}, {"new  york", "new  york"}, {"new, york", "new, york"},
  };
  for (const auto& c : cases) EXPECT_EQ(vocab(entries, c.text), c.expected) << c.text;
}

// At the first "new" the two-word window is tried before the single word. The final "new" gets
// "NEW2" because the later entry overwrote the earlier one under the same key.
TEST(Vocabulary, LongestKeyAndLaterEntryWin) {
  std::vector<VocabularyEntry> entries{{"new", "NEW1"}, {"new york", "NY"}, {"new", "NEW2"}};
  EXPECT_EQ(vocab(entries, "new york and new"), "NY and NEW2");
}

TEST(Vocabulary, SpanRecordsBothRanges) {
  PassOutput out = Vocabulary::from_entries(std::vector<VocabularyEntry>{{"dravo", "Dravo AI"}}).apply("say dravo now");
  EXPECT_EQ(out.text, "say Dravo AI now");
  ASSERT_EQ(out.spans.size(), 1u);
  const NormalizedSpan& s = out.spans[0];
  EXPECT_EQ(s.spoken, "dravo");
  EXPECT_EQ(s.written, "Dravo AI");
  EXPECT_EQ(s.kind, "vocabulary.user_term");
  // "say " takes 4 bytes in both texts; the 5 bytes of "dravo" end at 9 in the source, the 8 bytes
  // of "Dravo AI" at 12 in the output.
  EXPECT_EQ(s.source_range, (ByteRange{4, 9}));
  EXPECT_EQ(s.output_range, (ByteRange{4, 12}));
  EXPECT_EQ(s.origin, SpanOrigin::Vocabulary);
  EXPECT_EQ(s.span_class, SpanClass::Vocabulary);
  EXPECT_EQ(out.skipped, 0u);
}

// "!!!" folds to no words and "term" has a zero-length replacement, so two entries are refused.
// The replacement of two spaces counts as non-empty, and "a b c" sets the window limit to 3.
TEST(Vocabulary, InvalidEntriesAreSkippedAndCounted) {
  Vocabulary v = Vocabulary::from_entries(
      std::vector<VocabularyEntry>{{"!!!", "x"}, {"term", ""}, {"ok", "  "}, {"a b c", "abc"}});
  EXPECT_EQ(v.skipped(), 2u);
  EXPECT_EQ(v.entries().size(), 2u);
  EXPECT_EQ(v.max_words(), 3u);
  EXPECT_EQ(Vocabulary::from_entries({}).max_words(), 0u);
}

TEST(Vocabulary, ValidationMessages) {
  struct Case {
    std::string spoken, written;
    std::string_view vocabulary_message, snippet_message;
  } cases[] = {
      {" !!! ", "x", "the spoken form needs at least one letter or digit",
       "the trigger needs at least one letter or digit"},
      {"term", "   ", "the written form cannot be empty", "the expansion cannot be empty"},
  };
  // Both entry types fail the same check; the list named in their traits picks the wording. The
  // blank replacement is refused here because trimming comes before validation.
  for (const auto& c : cases) {
    auto v = validated_entry(VocabularyEntry{c.spoken, c.written});
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().to_string(), c.vocabulary_message);
    auto s = validated_entry(SnippetEntry{c.spoken, c.written});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().to_string(), c.snippet_message);
  }
  // The no-break space is Unicode white space, so it is trimmed like the tab and the newline.
  auto ok = validated_entry(VocabularyEntry{"\u00a0 Dravo \t", " Dravo\n"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->spoken, "Dravo");
  EXPECT_EQ(ok->written, "Dravo");
  // Only the settings commands trim: an expansion of spaces is valid as stored.
  EXPECT_FALSE(validate(SnippetEntry{"sig", "  "}).has_value());
}

// The matched "My Sig" starts with a capital, yet "best" stays lower case: the vocabulary's
// capital rule does not apply to snippets.
TEST(Snippets, ExpansionIsUsedAsEntered) {
  Snippets s = Snippets::from_entries(std::vector<SnippetEntry>{{"my sig", "best,\nmaria"}});
  PassOutput out = s.apply("thanks. My Sig");
  EXPECT_EQ(out.text, "thanks. best,\nmaria");
  ASSERT_EQ(out.spans.size(), 1u);
  EXPECT_EQ(out.spans[0].kind, "snippet.expansion");
  EXPECT_EQ(out.spans[0].origin, SpanOrigin::Snippet);
  EXPECT_EQ(out.spans[0].span_class, SpanClass::Snippet);
}

}  // namespace
}  // namespace dravo::normalize
