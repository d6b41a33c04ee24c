/*
 * Checks the Unicode helpers with tables of inputs and expected results, one loop per table. The
 * lossy table feeds the same input to repair, validation and counting, so a change to the decoder
 * that breaks their agreement shows up there. Strings with malformed bytes appear in the case,
 * repair, iteration and cutting tests alike.
 */
#include "core/base/unicode.h"

#include <gtest/gtest.h>

#include <vector>

namespace dravo::unicode {
namespace {

TEST(UnicodeClasses, MatchTheUnicodeProperties) {
  struct Case {
    char32_t c;
    bool space, alpha, letter, numeric, digit, upper, lower;
  };
  const Case cases[] = {
      {U' ', true, false, false, false, false, false, false},
      {U'\u00A0', true, false, false, false, false, false, false},   // no-break space
      {U'\u3000', true, false, false, false, false, false, false},   // ideographic space
      {U'\u200B', false, false, false, false, false, false, false},  // zero width: not White_Space
      {U'a', false, true, true, false, false, false, true},
      {U'\u00C9', false, true, true, false, false, true, false},    // É
      {U'\u4E2D', false, true, true, false, false, false, false},   // 中
      {U'\u2160', false, true, false, true, false, true, false},    // Ⅰ: alphabetic, Nl, not a letter
      {U'\u0663', false, false, false, true, true, false, false},   // Arabic-Indic three
      {U'\u00BD', false, false, false, true, false, false, false},  // ½: No
      {U'7', false, false, false, true, true, false, false},
      {U'_', false, false, false, false, false, false, false},
  };
  for (const Case& k : cases) {
    // Rows share the same expectation lines, so the trace is what tells which code point failed;
    // it prints as a number.
    SCOPED_TRACE(static_cast<uint32_t>(k.c));
    EXPECT_EQ(is_white_space(k.c), k.space);
    EXPECT_EQ(is_alphabetic(k.c), k.alpha);
    EXPECT_EQ(is_letter(k.c), k.letter);
    EXPECT_EQ(is_numeric(k.c), k.numeric);
    EXPECT_EQ(is_digit(k.c), k.digit);
    // Derived from two other columns, which pins the definition: U+2160 passes on both counts,
    // U+00BD on the numeric one alone.
    EXPECT_EQ(is_alphanumeric(k.c), k.alpha || k.numeric);
    EXPECT_EQ(is_uppercase(k.c), k.upper);
    EXPECT_EQ(is_lowercase(k.c), k.lower);
  }
}

TEST(UnicodeCase, FullMappingsInTheRootLocale) {
  struct Case {
    std::string_view in, lower, upper;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\xffb" would be read as one escape, not as a byte and a "b".
  const Case cases[] = {
      {"Straße", "straße", "STRASSE"},
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},               // dotted capital I keeps its dot
      {"ΟΔΟΣ Σ", "\u03BF\u03B4\u03BF\u03C2 \u03C3", "ΟΔΟΣ Σ"},  // final sigma only at a word's end
      {"ﬁ", "ﬁ", "FI"},                                         // ligature expands
      {"", "", ""},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b",
       "A\uFFFD"
       "B"},                     // malformed input is repaired first
      {"𝐀 ok", "𝐀 ok", "𝐀 OK"},  // astral text survives UTF-16
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(to_lower(k.in), k.lower);
    EXPECT_EQ(to_upper(k.in), k.upper);
  }
}

TEST(Utf8, LossyRepairReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in, repaired;
    size_t chars;
  };
  const Case cases[] = {
      {"héllo", "héllo", 5},
      {"\xF0\x9F\x98\x80", "😀", 1},
      {"\xC3", "\uFFFD", 1},      // truncated two-byte form
      {"\xE2\x82", "\uFFFD", 1},  // truncated three-byte form: one U+FFFD
      {"\xE2\x82"
       "A",
       "\uFFFD"
       "A",
       2},
      {"\xC0\xAF", "\uFFFD\uFFFD", 2},                      // overlong lead is invalid by itself
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},            // surrogate: second byte out of range
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},  // past U+10FFFF
      {"\xF0\x9F\x98", "\uFFFD", 1},
      {"\x80\xBF", "\uFFFD\uFFFD", 2},  // stray continuations
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b",
       3},
  };
  for (const Case& k : cases) {
    // The inputs hold bytes that are not valid UTF-8, so they are printed in escaped form.
    SCOPED_TRACE(testing::PrintToString(std::string(k.in)));
    EXPECT_EQ(from_utf8_lossy(k.in), k.repaired);
    // Text is valid exactly when repair leaves it unchanged, so no separate column is needed.
    EXPECT_EQ(is_valid_utf8(k.in), k.in == k.repaired);
    EXPECT_EQ(char_count(k.in), k.chars);
    // Counting the repaired text must give the same number as counting the raw bytes: each
    // malformed piece is one character before repair and one U+FFFD after it.
    EXPECT_EQ(char_count(k.repaired), k.chars);
  }
}

TEST(Utf8, IterationGivesOffsetsAndLengths) {
  // Tuples stand in for Scalar, which has no equality operator.
  std::vector<std::tuple<size_t, size_t, char32_t, bool>> seen;
  for (Scalar c : scalars("a\xC3\xA9\xE2\x82"
                          "z"))
    seen.emplace_back(c.offset, c.length, c.value, c.valid);
  // Each offset is the previous offset plus the previous length: 0+1=1, 1+2=3, 3+2=5. The cut-off
  // E2 82 spans two bytes, and "z" is still decoded after it.
  const std::vector<std::tuple<size_t, size_t, char32_t, bool>> want = {
      {0, 1, U'a', true}, {1, 2, U'é', true}, {3, 2, kReplacement, false}, {5, 1, U'z', true}};
  EXPECT_EQ(seen, want);
}

TEST(Utf8, CutsNeverSplitACharacter) {
  const std::string_view s = "aé😀b";  // 1 + 2 + 4 + 1 bytes
  struct Case {
    size_t n;
    std::string_view by_chars, by_bytes;
  };
  // The same n serves as a character limit and as a byte limit. The characters end at bytes 1, 3,
  // 7 and 8, so n=6 still stops after "é" at byte 3 while n=7 admits the emoji; four characters
  // are the whole string, so any n from 4 up returns it all by characters.
  const Case cases[] = {
      {0, "", ""},       {1, "a", "a"},     {2, "aé", "a"},     {3, "aé😀", "aé"},
      {4, "aé😀b", "aé"}, {6, "aé😀b", "aé"}, {7, "aé😀b", "aé😀"}, {100, "aé😀b", "aé😀b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    EXPECT_EQ(truncate_chars(s, k.n), k.by_chars);
    EXPECT_EQ(truncate_bytes(s, k.n), k.by_bytes);
  }
  // A malformed subpart is one character and is never split either.
  EXPECT_EQ(truncate_bytes("a\xF0\x9F\x98", 3), "a");
  // Cutting does not repair: the three raw bytes come back as they were, counted as the second
  // character.
  EXPECT_EQ(truncate_chars("a\xF0\x9F\x98"
                           "b",
                           2),
            "a\xF0\x9F\x98");
}

TEST(Utf8, AppendEncodesAndRefusesNonScalars) {
  std::string out;
  // One code point for each encoded length, from one byte to four.
  for (char32_t c : {U'\u0041', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "Aé€😀");
  out.clear();
  // The first surrogate, then the first value past the Unicode range.
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace dravo::unicode
