/*
 * Feeds hand-made edit logs to reassert and checks the repaired text and the fate of each edit,
 * then probes the boundary rules of find_standalone directly.
 */
#include "core/normalize/editlog.h"

#include <gtest/gtest.h>

namespace dravo::normalize {
namespace {

// The kind follows from the class: a snippet gets its own rule name and every other class gets
// "money", even the cardinals used below.
NormalizedSpan edit(std::string spoken, std::string written, SpanClass cls = SpanClass::Money) {
  NormalizedSpan s;
  s.spoken = std::move(spoken);
  s.written = std::move(written);
  s.kind = cls == SpanClass::Snippet ? "snippet.expansion" : "money";
  s.span_class = cls;
  return s;
}

TEST(Reassert, PutsBackWhatTheModelUndid) {
  struct Case {
    std::string_view cleaned;
    std::string_view repaired;
    uint32_t intact;
    size_t restored, unrestorable;
  } cases[] = {
      {"It costs $5.", "It costs $5.", 1, 0, 0},
      {"Five dollars, please.", "$5, please.", 0, 1, 0},
      {"It is 5 bucks.", "It is 5 bucks.", 0, 0, 1},
      {"five dollarsy", "five dollarsy", 0, 0, 1},
  };
  // One logged edit meets four outcomes: still written, back in spoken form, reworded to "5
  // bucks", and hidden inside the longer word "dollarsy". The last two cannot be placed and leave
  // the text unchanged.
  std::vector<NormalizedSpan> log{edit("five dollars", "$5")};
  for (const auto& c : cases) {
    Reasserted r = reassert(c.cleaned, log);
    EXPECT_EQ(r.text, c.repaired) << c.cleaned;
    EXPECT_EQ(r.intact, c.intact) << c.cleaned;
    EXPECT_EQ(r.restored.size(), c.restored) << c.cleaned;
    EXPECT_EQ(r.unrestorable.size(), c.unrestorable) << c.cleaned;
  }
  Reasserted r = reassert("Five dollars", log);
  ASSERT_EQ(r.restored.size(), 1u);
  EXPECT_EQ(r.restored[0], (Restored{"five dollars", "$5", "money", SpanClass::Money}));
}

TEST(Reassert, SnippetsAreNeverRestored) {
  // The spoken form does occur in the text, yet the edit is reported and not put back.
  std::vector<NormalizedSpan> log{edit("my sig", "Best, Maria", SpanClass::Snippet)};
  Reasserted r = reassert("Regards, my sig", log);
  EXPECT_EQ(r.text, "Regards, my sig");
  ASSERT_EQ(r.unrestorable.size(), 1u);
  EXPECT_TRUE(r.restored.empty());
}

TEST(Reassert, SameWrittenTextClaimsSeparateOccurrences) {
  // The first two edits claim the two "2"s, so the third finds no free one, falls back to "two"
  // and replaces it.
  std::vector<NormalizedSpan> log{edit("two", "2", SpanClass::Cardinal), edit("two", "2", SpanClass::Cardinal),
                                  edit("two", "2", SpanClass::Cardinal)};
  Reasserted r = reassert("room 2 and room 2 and room two", log);
  EXPECT_EQ(r.intact, 2u);
  EXPECT_EQ(r.text, "room 2 and room 2 and room 2");
}

TEST(FindStandalone, WordBoundaries) {
  // Expected positions are byte offsets: "é" takes two bytes, so the free "5" in "é5 5é 5" is at
  // 8.
  struct Case {
    std::string_view hay, needle;
    std::optional<size_t> at;
  } cases[] = {
      {"pi is 3.5", "3", std::nullopt},
      {"it was 3.", "3", 7},
      {"x3 3", "3", 3},
      {"$5 or 5", "5", 6},
      {"5,000 or 5, ok", "5", 9},
      {"é5 5é 5", "5", 8},
      {"a 5°C", "5", std::nullopt},
      {"", "5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_standalone(c.hay, c.needle, {}, false), c.at) << c.hay;
  // The claimed range 0-3 rules out the first word, so the match moves on to offset 4.
  EXPECT_EQ(find_standalone("one ONE", "One", {{0, 3}}, true), 4u);
  EXPECT_EQ(find_standalone("one ONE", "One", {}, false), std::nullopt);
}

}  // namespace
}  // namespace dravo::normalize
