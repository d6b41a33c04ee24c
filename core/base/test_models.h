// Test helper: the real models that the test-model step (`make test-models`) gets or
// makes, found in $DRAVO_TEST_MODELS when it is set, else in the build's test-models
// folder. A test of the real models fails, never skips, when they are missing.
#pragma once

#include <cstdlib>
#include <filesystem>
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

}  // namespace dravo::testing
