#include "core/normalize/stage.h"

#include <gtest/gtest.h>

#include "core/normalize/editlog.h"

namespace dravo::normalize {
namespace {

using config::SnippetEntry;
using config::VocabularyEntry;

NormalizeStage stage(std::vector<VocabularyEntry> vocabulary, std::vector<SnippetEntry> snippets = {}) {
  return NormalizeStage::from_settings(vocabulary, snippets);
}

TEST(Stage, EmptyInputCountsOnlyInvalidEntries) {
  NormalizeOutcome out = stage({{"!!!", "x"}, {"ok", "fine"}}, {{"sig", ""}}).run("");
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(out.spans.empty());
  EXPECT_EQ(out.edits, 0u);
  EXPECT_EQ(out.silent_skips, 2u);
  EXPECT_FALSE(out.degraded);
}

TEST(Stage, VocabularyShiftsLaterSpans) {
  NormalizeOutcome out = stage({{"dravo", "Dravo Labs"}}).run("dravo has twenty five users");
  EXPECT_EQ(out.text, "Dravo Labs has 25 users");
  ASSERT_EQ(out.spans.size(), 2u);
  EXPECT_EQ(out.spans[0].kind, "vocabulary.user_term");
  EXPECT_EQ(out.spans[0].output_range, (ByteRange{0, 10}));
  const NormalizedSpan& number = out.spans[1];
  EXPECT_EQ(number.written, "25");
  EXPECT_EQ(number.source_range, (ByteRange{15, 26}));  // after the vocabulary pass
  EXPECT_EQ(number.output_range, (ByteRange{15, 17}));  // in the final text
  EXPECT_EQ(out.text.substr(15, 2), "25");
  EXPECT_EQ(out.edits, 2u);
}

TEST(Stage, SnippetAbsorbsANormalisedNumber) {
  NormalizeOutcome out = stage({}, {{"plan 25", "the 25-step plan"}}).run("follow plan twenty five now");
  EXPECT_EQ(out.text, "follow the 25-step plan now");
  ASSERT_EQ(out.spans.size(), 1u);
  EXPECT_EQ(out.spans[0].kind, "snippet.expansion");
  EXPECT_EQ(out.edits, 2u);
}

TEST(Stage, SnippetExpansionShiftsEarlierSpans) {
  NormalizeOutcome out = stage({}, {{"sig", "Best regards, Maria"}}).run("sig page two");
  EXPECT_EQ(out.text, "Best regards, Maria page 2");
  ASSERT_EQ(out.spans.size(), 2u);
  EXPECT_EQ(out.spans[1].written, "2");
  EXPECT_EQ(out.spans[1].output_range, (ByteRange{25, 26}));
  EXPECT_EQ(out.text.substr(25, 1), "2");
}

TEST(Stage, UnchangedSpansAreSilentSkips) {
  NormalizeOutcome out = stage({}).run("see example.com today");
  EXPECT_EQ(out.text, "see example.com today");
  EXPECT_EQ(out.edits, 0u);
  EXPECT_EQ(out.silent_skips, 1u);
}

TEST(Stage, WholeDictations) {
  struct Case {
    std::string_view spoken, written;
  } cases[] = {
      {"twelve thousand five hundred people paid five dollars and twenty cents", "12,500 people paid $5.20"},
      {"meet at three thirty pm in room two one", "meet at 3:30 PM in room 21"},
      {"my number is five five five one two three four five six seven.", "my number is 555-123-4567."},
      {"Two people came first, see page two.", "Two people came first, see page 2."},
      {"He said \"twenty five\" twice", "He said \"twenty five\" twice"},
  };
  NormalizeStage s = stage({});
  for (const auto& c : cases) EXPECT_EQ(s.run(c.spoken).text, c.written) << c.spoken;
}

// Sentences as the Standard recogniser wrote them for a piper voice, or as its segments
// joined them: written forms pass through, clock times it split or ran together are joined
// and written with the time's own meridiem, and a month keeps the case it came with.
TEST(Stage, RecogniserWrittenForms) {
  struct Case {
    std::string_view recognised, written;
  } cases[] = {
      {"The meeting starts at 3 30 p.m. on Friday.", "The meeting starts at 3:30 PM on Friday."},
      {"Please call me at 7 45 AM tomorrow.", "Please call me at 7:45 AM tomorrow."},
      {"Please call me at 745 a.m. tomorrow.", "Please call me at 7:45 AM tomorrow."},
      {"Lunch is at 12 30, and the call ends at 4 45 PM.", "Lunch is at 12:30, and the call ends at 4:45 PM."},
      {"The train leaves at seven forty five AM and arrives at nine twenty.",
       "The train leaves at 7:45 AM and arrives at 9:20."},
      {"The train leaves at 7:45 AM.", "The train leaves at 7:45 AM."},
      {"It leaves at 7.45 a.m.", "It leaves at 7:45 AM."},
      {"The invoice came to one thousand two hundred fifty dollars and seventy five cents.",
       "The invoice came to $1,250.75."},
      {"The invoice came to $1,250.75.", "The invoice came to $1,250.75."},
      {"The train leaves at 730 in the morning.", "The train leaves at 7:30 in the morning."},
      {"Our flight lands at 645 in the evening.", "Our flight lands at 6:45 in the evening."},
      {"We sold 730 in the morning and 200 in the evening.", "We sold 730 in the morning and 200 in the evening."},
      {"The price was 730.", "The price was 730."},
      {"We packed 3 30 boxes.", "We packed 3 30 boxes."},
      {"Call 1 800 555 1234 at 9 am.", "Call 1 800 555 1234 at 9 AM."},
      {"The deadline is march fourteenth, twenty twenty five.", "The deadline is march 14th, 2025."},
      // "a m" said after a time, the "a" dropped or the letters spelt out.
      {"The alarm is set for nine forty five M.", "The alarm is set for 9:45 AM."},
      {"The meeting starts at nine forty five M tomorrow.", "The meeting starts at 9:45 AM tomorrow."},
      {"Call me at one M", "Call me at 1 AM"},
      {"The shop opens at eight M and closes at five PM.", "The shop opens at 8 AM and closes at 5 PM."},
      {"Call me at nine forty five a m.", "Call me at 9:45 AM."},
      {"We land at six thirty p m on Friday.", "We land at 6:30 PM on Friday."},
      {"It starts at 9 45 M.", "It starts at 9:45 AM."},
      {"Wake me at 1 a m.", "Wake me at 1 AM."},
      {"We raised five M in the round.", "We raised five M in the round."},
  };
  NormalizeStage s = stage({});
  for (const auto& c : cases) EXPECT_EQ(s.run(c.recognised).text, c.written) << c.recognised;
}

// Clock times in every spelling the Standard recogniser wrote for spoken ones (the minutes
// and meridiem in digits, glued, with a full stop, "a m" heard as "m", "an M" or "at M")
// come out in one written form; words that only look like a time stay as they came.
TEST(Stage, ClockTimesComeOutOneWay) {
  struct Case {
    std::string_view recognised, written;
  } cases[] = {
      {"Call me at 9.45am.", "Call me at 9:45 AM."},
      {"Call me at 945m.", "Call me at 9:45 AM."},
      {"Call me at 945M.", "Call me at 9:45 AM."},
      {"Call me at 945 an M.", "Call me at 9:45 AM."},
      {"Call me at nine forty five at M.", "Call me at 9:45 AM."},
      {"Call me at 9:45am.", "Call me at 9:45 AM."},
      {"The meeting is at 9.45m on Monday.", "The meeting is at 9:45 AM on Monday."},
      {"See you at 1015M sharp.", "See you at 10:15 AM sharp."},
      {"See you at 1015M Sharp.", "See you at 10:15 AM Sharp."},
      {"The bus leaves at 3.15 pm.", "The bus leaves at 3:15 PM."},
      {"The bus leaves at 3 fifteen PM", "The bus leaves at 3:15 PM"},
      {"The doctor can see you at 2.45 pm", "The doctor can see you at 2:45 PM"},
      {"It is 330 p.m. in London.", "It is 3:30 PM in London."},
      {"We land at 11:30 a.m. on Friday.", "We land at 11:30 AM on Friday."},
      {"We land at 11:30 AM on Friday.", "We land at 11:30 AM on Friday."},
      {"Dinner is at 8 p.m.", "Dinner is at 8 PM."},
      {"Dinner is at 8 pm.", "Dinner is at 8 PM."},
      {"Dinner is at 8pm.", "Dinner is at 8 PM."},
      {"The flight leaves at 6 a.m. and lands at 930m.", "The flight leaves at 6 AM and lands at 9:30 AM."},
      {"We meet at 5 past 6 p.m.", "We meet at 6:05 PM."},
      // The full stop of "a.m." (or one the recogniser put after "AM") inside a sentence goes;
      // one that ends the sentence stays.
      {"My alarm goes off at 6 a.m. every morning.", "My alarm goes off at 6 AM every morning."},
      {"My alarm goes off at six a.m. every morning.", "My alarm goes off at 6 AM every morning."},
      {"My alarm goes off at 6 AM. every morning.", "My alarm goes off at 6 AM every morning."},
      {"The shop opens at eight a.m. and closes at eight p.m.", "The shop opens at 8 AM and closes at 8 PM."},
      {"Wake me at 6 a.m., please.", "Wake me at 6 AM, please."},
      {"It starts at 6 a.m. Then we eat.", "It starts at 6 AM. Then we eat."},
      // Run-together digits after a cue that goes with times, as the spoken minutes would be.
      {"The call starts at 915 and ends at ten.", "The call starts at 9:15 and ends at ten."},
      {"The class begins at 815.", "The class begins at 8:15."},
      // A full stop in place of the colon after such a cue, or after a bare "at" that follows one.
      {"The daily call starts at 10.05.", "The daily call starts at 10:05."},
      {"The lecture runs until 2.45 today.", "The lecture runs until 2:45 today."},
      {"Let's meet at 7.30, then.", "Let's meet at 7:30, then."},
      // The first time of a range whose second is a clock time.
      {"The lecture runs from 115 until 2:45.", "The lecture runs from 1:15 until 2:45."},
      {"The lecture runs from 1.15 until 2.45.", "The lecture runs from 1:15 until 2:45."},
      {"Open from 930 to 5:30 PM.", "Open from 9:30 to 5:30 PM."},
      {"The lecture runs from 115 until 245.", "The lecture runs from 1:15 until 2:45."},
      {"The lecture runs from 115 until two forty five.", "The lecture runs from 1:15 until 2:45."},
      // "o six" is the minutes of the hour before it, never a time of its own.
      {"The show ends at eleven o six p m.", "The show ends at 11:06 PM."},
      {"The show ends at eleven oh six PM", "The show ends at 11:06 PM"},
      {"We meet at eleven oh six.", "We meet at 11:06."},
      {"Room eleven oh six is free.", "Room 11 oh six is free."},
      // A lone "M" after a time is the "a m" the recogniser shortened, written or spoken.
      {"See you at 3:30 M.", "See you at 3:30 AM."},
      {"See you at six forty M.", "See you at 6:40 AM."},
      // Near misses: a name, an amount, a length, a count, a decimal.
      {"The office is at 3 M Street.", "The office is at 3 M Street."},
      {"The offices at three M Street.", "The offices at three M Street."},
      {"The office is at 915 Main Street.", "The office is at 915 Main Street."},
      {"We raised 5 m last year.", "We raised 5 m last year."},
      {"We raised 5M last year.", "We raised 5M last year."},
      {"I work at 3M.", "I work at 3M."},
      {"The summit is at 800m.", "The summit is at 800m."},
      {"At 945 metres the air is thin.", "At 945 metres the air is thin."},
      {"We sold 730 in the morning.", "We sold 730 in the morning."},
      {"Sales grew by 745 last year.", "Sales grew by 745 last year."},
      {"About 915 people came.", "About 915 people came."},
      {"The price was 9.45 today.", "The price was 9.45 today."},
      {"The shares closed at 10.05.", "The shares closed at 10.05."},
      {"It rose until 2.45 percent.", "It rose until 2.45 percent."},
      {"It starts at 13.30.", "It starts at 13.30."},
      {"Meet at 9.15 Park Lane.", "Meet at 9.15 Park Lane."},
      {"Prices went from 115 to 130 dollars.", "Prices went from 115 to 130 dollars."},
      {"Sales grew from 115 to 2.45 million.", "Sales grew from 115 to 2.45 million."},
      {"It went from 115 to three hundred.", "It went from 115 to 300."},
      {"It rose from 115 until 2:45 percent.", "It rose from 115 until 2:45 percent."},
      {"It costs 3.15 pounds.", "It costs 3.15 pounds."},
      {"The meeting is at 13.30 pm.", "The meeting is at 13.30 pm."},
      {"Lunch is at 12:30.", "Lunch is at 12:30."},
      {"The code is 1 800 555 1234 pm.", "The code is 1 800 555 1234 pm."},
      {"Pick 5 to 6 apples.", "Pick 5 to 6 apples."},
  };
  NormalizeStage s = stage({});
  for (const auto& c : cases) EXPECT_EQ(s.run(c.recognised).text, c.written) << c.recognised;
}

// The first word of a dictation keeps the case the recogniser gave it, whether or not a
// span starts there or follows it; what the recogniser wrote in lower case stays so.
TEST(Stage, FirstWordKeepsTheRecognisersCase) {
  struct Case {
    std::string_view recognised, written;
  } cases[] = {
      {"The repair bill came to three hundred seventy five dollars, and", "The repair bill came to $375, and"},
      {"the repair bill came to three hundred seventy five dollars.", "the repair bill came to $375."},
      {"Nine forty five M works for me.", "9:45 AM works for me."},
      {"Three people came at three pm.", "Three people came at 3 PM."},
      {"Email me at anna at example dot com.", "Email me at anna@example.com."},
      {"Éclairs cost five euros.", "Éclairs cost €5."},
  };
  NormalizeStage s = stage({{"dravo", "Dravo Labs"}}, {{"sig", "Best regards"}});
  for (const auto& c : cases) EXPECT_EQ(s.run(c.recognised).text, c.written) << c.recognised;
  EXPECT_EQ(s.run("Dravo ships today").text, "Dravo Labs ships today");
  EXPECT_EQ(s.run("Sig").text, "Best regards");
}

TEST(Stage, EditLogReassertsOnCleanedText) {
  NormalizeOutcome out = stage({}, {{"my sig", "Best, Maria"}}).run("it costs five dollars at three pm my sig");
  ASSERT_EQ(out.text, "it costs $5 at 3 PM Best, Maria");
  Reasserted r = reassert("It costs five dollars at 3 PM. Kind regards, Maria", out.spans);
  EXPECT_EQ(r.text, "It costs $5 at 3 PM. Kind regards, Maria");
  EXPECT_EQ(r.intact, 1u);
  ASSERT_EQ(r.restored.size(), 1u);
  EXPECT_EQ(r.restored[0].kind, "money");
  ASSERT_EQ(r.unrestorable.size(), 1u);
  EXPECT_EQ(r.unrestorable[0].span_class, SpanClass::Snippet);
}

TEST(AbsorbAndShift, DropsOverlappedAndShiftsTheRest) {
  auto span = [](ByteRange source, ByteRange output, std::string written) {
    NormalizedSpan s;
    s.source_range = source;
    s.output_range = output;
    s.written = std::move(written);
    return s;
  };
  std::vector<NormalizedSpan> earlier{span({0, 3}, {0, 1}, "a"), span({10, 14}, {8, 10}, "bb"),
                                      span({20, 22}, {18, 21}, "ccc")};
  std::vector<NormalizedSpan> later{span({4, 6}, {4, 10}, "xxxxxx"), span({9, 11}, {13, 14}, "y")};
  std::vector<NormalizedSpan> merged = absorb_and_shift(earlier, later);
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].written, "a");
  EXPECT_EQ(merged[0].output_range, (ByteRange{0, 1}));
  EXPECT_EQ(merged[1].written, "xxxxxx");
  EXPECT_EQ(merged[2].written, "y");
  EXPECT_EQ(merged[3].written, "ccc");
  EXPECT_EQ(merged[3].output_range, (ByteRange{21, 24}));  // +4 - 1
}

}  // namespace
}  // namespace dravo::normalize
