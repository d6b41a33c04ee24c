// The sentence table the piper voices read (sentences.tsv beside this file), and the
// word error rate the recognition tests and benchmarks measure against it.
//
// Pure functions; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace dravo::piper {

struct Sentence {
  std::string id;
  std::string spoken;   // what the voice reads, in words
  std::string written;  // what recognition and normalisation should give
};

// Lines of three tab-separated columns after the header "id\tspoken\twritten"; empty
// lines and lines starting with "#" are skipped.
Result<std::vector<Sentence>, std::string> parse_sentences(std::string_view text);
Result<std::vector<Sentence>, std::string> read_sentences(const std::filesystem::path& table);

// The table in the source tree.
std::filesystem::path sentence_table();

// Words for scoring: lower case, split at white space, punctuation around a word
// dropped (",", ".", "?", "!", ";", ":", quotes), so "Friday." and "friday" match while
// "$42.50" and "42.50" stay different.
std::vector<std::string> score_words(std::string_view text);

struct WordErrors {
  size_t errors = 0;     // substitutions + deletions + insertions
  size_t reference = 0;  // words of the reference
  double rate() const { return reference ? static_cast<double>(errors) / static_cast<double>(reference) : 0.0; }
};

// Levenshtein distance over `score_words` of both texts.
WordErrors word_errors(std::string_view reference, std::string_view hypothesis);

// Where the hypothesis doubles or drops a word against the reference, as a joint of two
// recognised texts would: an inserted word equal to the word beside it, or a word left
// out between two words that were heard right. Recognition errors elsewhere (a name
// misspelt, a number written another way) are the word error rate's. One line each.
// With `joins` (the indices into `score_words(hypothesis)` at which a joined text
// begins), only faults at a join count: a recogniser's slip inside one text is the word
// error rate's too.
std::vector<std::string> join_faults(std::string_view reference, std::string_view hypothesis,
                                     std::optional<std::span<const size_t>> joins = std::nullopt);

}  // namespace dravo::piper
