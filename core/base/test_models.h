// Test helper: the real models that the test-model step (`make test-models`) gets or
// makes, found in $DRAVO_TEST_MODELS when it is set, else in the build's test-models
// folder. A test of the real models fails, never skips, when they are missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::testing {

inline std::filesystem::path test_models_dir() {
  if (const char* env = std::getenv("DRAVO_TEST_MODELS"); env && *env) return env;
#if defined(DRAVO_TEST_MODELS_DIR)
  return DRAVO_TEST_MODELS_DIR;
#elif defined(DRAVO_BINARY_DIR)
  return std::filesystem::path(DRAVO_BINARY_DIR) / "test-models";
#else
  return {};
#endif
}

// `relative` inside the folder, or the sentence to fail with when it is not there.
inline Result<std::filesystem::path, std::string> test_model(std::string_view relative) {
  const std::filesystem::path dir = test_models_dir();
  const std::filesystem::path path = dir / relative;
  std::error_code ec;
  if (!dir.empty() && std::filesystem::exists(path, ec)) return path;
  return Err("the real test models are missing (no " + path.string() +
             "): run `make test-models`, or set DRAVO_TEST_MODELS to a folder that holds them");
}

// REPORT's line for `role` ("instant", "speaker-encoder", …), or a sentence saying the
// step has not run, naming the model.
inline std::string test_model_report(std::string_view role, std::string_view named) {
  std::ifstream in(test_models_dir() / "REPORT");
  const std::string prefix = std::string(role) + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return prefix + std::string(named) + " was not asked of the model hub (no " +
         (test_models_dir() / "REPORT").string() +
         "; run `make test-models`); the tests use generated graphs of its signature";
}

// A binary whose tests run a generated graph in place of the real model says so before
// its first test, naming the model and what the hub answered for it, so that a pass is
// never taken for a pass on the real weights. Use as a namespace-scope initialiser.
inline bool announce_stand_in(std::string role, std::string named) {
  class Notice : public ::testing::Environment {
   public:
    Notice(std::string role, std::string named) : role_(std::move(role)), named_(std::move(named)) {}
    void SetUp() override { std::cout << "stand-in model: " << test_model_report(role_, named_) << "\n"; }

   private:
    std::string role_, named_;
  };
  ::testing::AddGlobalTestEnvironment(new Notice(std::move(role), std::move(named)));
  return true;
}

}  // namespace dravo::testing
