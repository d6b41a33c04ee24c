// Test and benchmark helpers for the real models that `make test-models` gathers: where
// they are, and the line its REPORT gives for a named model (so that a test running a
// generated stand-in says which real model it stands in for and why). Words are scored
// by tools/piper_speech's `score_words` and `word_errors`.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/test_models.h"

namespace dravo::asr::testing {

// DRAVO_TEST_MODELS when set, else the build's test-models folder.
inline std::filesystem::path test_models_folder() { return dravo::testing::test_models_dir(); }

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

}  // namespace dravo::asr::testing
