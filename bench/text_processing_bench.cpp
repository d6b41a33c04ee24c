// Throughput of inverse_normalize over dictation-like sentences: the spans of the
// normaliser's examples and ordinary prose, one per line of bench/data. Target: at least
// 50,000 sentences per second on one core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "text-processing/inverse_normalize.h"

namespace {

std::vector<std::string> load_sentences() {
  std::ifstream in(DRAVO_SOURCE_DIR "/bench/data/dictation_sentences.txt");
  std::vector<std::string> sentences;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) sentences.push_back(line);
  }
  return sentences;
}

void BM_InverseNormalizeSentences(benchmark::State& state) {
  const std::vector<std::string> sentences = load_sentences();
  if (sentences.empty()) {
    state.SkipWithError("bench/data/dictation_sentences.txt is missing or empty");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& sentence : sentences) {
      std::string out = dravo::text_processing::inverse_normalize(sentence);
      bytes += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sentences.size()));
  state.counters["sentences_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * sentences.size()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_InverseNormalizeSentences);

}  // namespace
