// The whole normalisation stage on 30-word dictations with 50 vocabulary entries and
// 20 snippets: it sits between key release and paste (target: under 50 µs each).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/normalize/stage.h"

namespace {

using dravo::config::SnippetEntry;
using dravo::config::VocabularyEntry;
using dravo::normalize::NormalizeStage;

// The phrases here and the texts in kDictations are paired by hand: change one without the other
// and the run times only lookups that find nothing.
NormalizeStage bench_stage() {
  std::vector<VocabularyEntry> vocabulary;
  for (int i = 0; i < 50; ++i) {
    // Every third entry has a two-word phrase: i = 12 gives "term12 beta" and i = 7 plain "term7",
    // both spoken in the last dictation.
    vocabulary.push_back({"term" + std::to_string(i) + (i % 3 == 0 ? " beta" : ""), "Term" + std::to_string(i)});
  }
  vocabulary.push_back({"dravo", "Dravo"});
  std::vector<SnippetEntry> snippets;
  // No dictation contains these phrases, so they only add to the table to be searched.
  for (int i = 0; i < 20; ++i) {
    snippets.push_back({"snippet " + std::to_string(i) + " please", "Expansion number " + std::to_string(i)});
  }
  // Ends the first dictation, and its expansion spans two lines.
  snippets.push_back({"my sig", "Best regards,\nMaria"});
  return NormalizeStage::from_settings(vocabulary, snippets);
}

// Thirty words each, with numbers, money, times, digit runs, vocabulary and snippets.
const std::vector<std::string> kDictations = {
    "so dravo said we need twelve thousand five hundred units by friday and the quote was five dollars "
    "and twenty cents per unit which is fine for the team my sig",
    "please call me back at five five five one two three four five six seven before three thirty pm "
    "tomorrow because the meeting in room two one starts at quarter past four",
    "the report on page two shows fifty percent growth over twenty twenty four with revenue near three "
    "point five million and costs of about two thousand euros per month overall",
    "send the file to anna at example dot com and copy the link from example.com slash docs so that "
    "term7 and term12 beta are both listed in the summary today",
};

void BM_NormalizeStage(benchmark::State& state) {
  // Built once, ahead of the loop, so the cost of building the tables stays out of the timing.
  const NormalizeStage stage = bench_stage();
  size_t i = 0;
  for (auto _ : state) {
    // Takes the texts in turn (i = 5 picks index 1), so the reported time is a mean over the four,
    // not the slowest.
    auto out = stage.run(kDictations[i++ % kDictations.size()]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NormalizeStage)->Unit(benchmark::kMicrosecond);

}  // namespace
