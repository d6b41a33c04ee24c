// Test and benchmark helpers for the real models that `make test-models` gathers: where
// they are, the line its REPORT gives for a named model (so that a test running a
// generated stand-in says which real model it stands in for and why), and the word
// error rate that recognition results are measured by.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::asr::testing {

// DRAVO_TEST_MODELS when set, else the build's test-models folder.
inline std::filesystem::path test_models_folder() {
  const char* set = std::getenv("DRAVO_TEST_MODELS");
  if (set && *set) return set;
#ifdef DRAVO_TEST_MODELS_DIR
  return DRAVO_TEST_MODELS_DIR;
#else
  return std::filesystem::path(DRAVO_BINARY_DIR) / "test-models";
#endif
}

// REPORT's line for `role` ("instant", "speaker-encoder", …), or a sentence saying the
// step has not run, naming the model.
inline std::string test_model_report(std::string_view role, std::string_view named) {
  std::ifstream in(test_models_folder() / "REPORT");
  const std::string prefix = std::string(role) + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return prefix + std::string(named) + " was not asked of the model hub (no " +
         (test_models_folder() / "REPORT").string() + "; run `make test-models`); the tests use generated graphs of its signature";
}

// Lower-case words of letters, digits and apostrophes: the text as a word error rate
// compares it.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  return out;
}

// Word error rate of `hypothesis` against `reference` in percent: the word edit
// distance over the reference's word count.
inline double word_error_rate(const std::string& reference, const std::string& hypothesis) {
  auto r = words_of(reference);
  auto h = words_of(hypothesis);
  if (r.empty()) return h.empty() ? 0.0 : 100.0;
  std::vector<size_t> row(h.size() + 1);
  for (size_t j = 0; j <= h.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= r.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= h.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (r[i - 1] == h[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return 100.0 * static_cast<double>(row[h.size()]) / static_cast<double>(r.size());
}

}  // namespace dravo::asr::testing
