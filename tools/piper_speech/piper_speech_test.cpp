/*
 * Checks the text side of the piper tools without loading a voice model: the sentence table and
 * its parser, word error counts, doubled or dropped words, espeak-ng phonemes and the voice
 * config. The table-driven tests loop over local cases and print the failing input. ASSERT guards
 * results that are used afterwards, while EXPECT lets the remaining checks run.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tools/piper_speech/piper_voice.h"
#include "tools/piper_speech/sentences.h"

namespace dravo::piper {
namespace {

TEST(SentenceTable, TheTableInTheTreeReadsWithUniqueIdsAndBothForms) {
  auto table = read_sentences(sentence_table());
  ASSERT_TRUE(table) << table.error();
  std::set<std::string> ids;
  for (const Sentence& s : *table) {
    // `insert` reports false for an id already in the set. Ids also name the WAV files in the
    // `--table` form of the tool, where a repeat would overwrite an earlier clip.
    EXPECT_TRUE(ids.insert(s.id).second) << s.id;
    EXPECT_FALSE(s.spoken.empty()) << s.id;
    EXPECT_FALSE(s.written.empty()) << s.id;
    // Spoken text is words only: a digit would be read by espeak-ng's own rules.
    EXPECT_EQ(s.spoken.find_first_of("0123456789$%"), std::string::npos) << s.id;
  }
}

TEST(SentenceTable, MalformedTablesAreRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"id\tspoken\twritten\na\tb\n", "line 2 has 2 columns, not 3"},
      {"# note\nid\tspoken\n", "line 2 has 2 columns, not 3"},
      {"name\tspoken\twritten\n", "line 1 is not the header \"id, spoken, written\""},
      {"id\tspoken\twritten\n\n# only a note\n", "the table holds no sentence"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_sentences(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // The last row has no newline at its end and must still be read.
  auto ok = parse_sentences("id\tspoken\twritten\nx\tone apple.\t1 apple.");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at(0).written, "1 apple.");
}

// A changed, added or missing word costs one error each. "$42.50." against "42.50" is one change,
// since the dollar sign counts but the final full stop does not. "3,400" stays one word. An empty
// reference still reports the added word, with 0 reference words.
TEST(WordErrors, CountsEditsOverWordsWithoutCaseOrPunctuation) {
  struct Case {
    const char* reference;
    const char* hypothesis;
    size_t errors;
    size_t words;
  } cases[] = {
      {"See you next Tuesday!", "see you next tuesday", 0, 4},
      {"The ticket cost $42.50.", "The ticket cost 42.50", 1, 4},
      {"We need 3,400 units.", "We need 3,400 new units.", 1, 4},
      {"We need 3,400 units.", "We 3,400 units.", 1, 4},
      {"a b c", "", 3, 3},
      {"", "a", 1, 0},
  };
  for (const Case& c : cases) {
    WordErrors e = word_errors(c.reference, c.hypothesis);
    EXPECT_EQ(e.errors, c.errors) << c.reference << " | " << c.hypothesis;
    EXPECT_EQ(e.reference, c.words) << c.reference;
  }
  // One changed word out of four: 1 / 4 = 0.25.
  EXPECT_DOUBLE_EQ(word_errors("a b c d", "a x c d").rate(), 0.25);
}

// Word numbers count from 0 in the reference: in "The contract was signed by", "was" is 2 and "by"
// is 4. "sinned" stands in the place of "signed", so nothing is doubled or dropped there.
TEST(JoinFaults, NameADoubledOrDroppedWordButNotAMisheardOne) {
  const struct {
    const char* hypothesis;
    std::vector<std::string> faults;
  } cases[] = {
      {"The contract was signed by both parties.", {}},
      {"The The contract was signed by both parties.", {"doubled \"the\" after reference word 0"}},
      {"The contract was signed by both.", {}},  // the last word: no heard word after it
      {"The contract was signed both parties.", {"dropped \"by\" (reference word 4)"}},
      {"The contract was sinned by both parties.", {}},
      {"The contract was was signed by both parties.", {"doubled \"was\" after reference word 2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(join_faults("The contract was signed by both parties.", c.hypothesis), c.faults) << c.hypothesis;
}

// Told where the joined texts begin, only a fault at a join (or a word beside it) counts.
TEST(JoinFaults, AtTheJoinsOnlyWhenTheJoinsAreKnown) {
  // Joins are zero-based positions in the heard words, while faults name reference positions. With
  // "by" lost, "and" is heard word 6 but reference word 7. A join at 6 is therefore away from the
  // loss and reports nothing, while a join at 4, where "both" follows the gap, reports it.
  const std::string reference = "The contract was signed by both parties and the bank agreed.";
  const struct {
    const char* hypothesis;
    std::vector<size_t> joins;
    std::vector<std::string> faults;
  } cases[] = {
      // "by" lost inside the first text, the texts joined before "and"
      {"The contract was signed both parties and the bank agreed.", {6}, {}},
      {"The contract was signed both parties and the bank agreed.", {4}, {"dropped \"by\" (reference word 4)"}},
      {"The contract was signed by both parties parties and the bank agreed.",
       {7},
       {"doubled \"parties\" after reference word 6"}},
      {"The contract was signed by both parties parties and the bank agreed.", {2}, {}},
      {"The contract was signed by both parties the bank agreed.", {7}, {"dropped \"and\" (reference word 7)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_faults(reference, c.hypothesis, std::span<const size_t>(c.joins)), c.faults)
        << c.hypothesis << " joined at " << (c.joins.empty() ? 0 : c.joins[0]);
  }
}

TEST(EspeakPhonemes, ClausesKeepTheirPunctuation) {
  auto ph = espeak_phonemes("en", "Hello, world. How are you?");
  ASSERT_TRUE(ph) << ph.error();
  std::string text;
  // Each phoneme outside ASCII becomes one '*', so the punctuation can be searched for in a plain
  // string.
  for (char32_t c : *ph) text += c < 0x80 ? static_cast<char>(c) : '*';
  // Each clause's phonemes, then its punctuation, then one space.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 1) << text;
  // The last clause ends on its punctuation, with no space after it.
  EXPECT_EQ(text.back(), '?') << text;
  EXPECT_NE(text.find(", "), std::string::npos) << text;
  EXPECT_NE(text.find(". "), std::string::npos) << text;
  EXPECT_EQ(text.find("  "), std::string::npos) << text;
  // Punctuation alone yields no phonemes, which is an error and not an empty success.
  EXPECT_FALSE(espeak_phonemes("en", " , "));
}

TEST(PiperConfig, IdsFramePhonemesWithPadsAndDropUnknownOnes) {
  auto config = parse_voice_config(R"({"audio":{"sample_rate":22050},"espeak":{"voice":"en"},
      "inference":{"noise_scale":0.667,"length_scale":1,"noise_w":0.8},
      "phoneme_id_map":{"_":[0],"^":[1],"$":[2],"a":[14],"ˈ":[120]}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_rate, 22050u);
  EXPECT_FLOAT_EQ(config->noise_w, 0.8f);
  // "^" gives 1 and "$" gives 2, with the pad 0 after the start and after each known phoneme: 1 0,
  // 120 0, 14 0, 2. "q" is not in the map, so it leaves neither an id nor a pad.
  EXPECT_EQ(phoneme_ids(*config, U"ˈaq"), (std::vector<int64_t>{1, 0, 120, 0, 14, 0, 2}));
  // Here `noise_w` is left out; the error must name the key together with its section, and no
  // default steps in.
  auto missing = parse_voice_config(R"({"audio":{"sample_rate":22050},"espeak":{"voice":"en"},
      "inference":{"noise_scale":0.667,"length_scale":1},"phoneme_id_map":{}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the voice config has no number inference.noise_w");
}

}  // namespace
}  // namespace dravo::piper
