// The tiny language model at every local model's entry of a private hub cache, for the
// end-to-end runs of dravo-app on the placed llama-server.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "asr/registry.h"
#include "core/llm/local_models.h"

namespace dravo::app::testing {

inline constexpr std::string_view kTinyCommit = "0123456789abcdef0123456789abcdef01234567";

// Places the tiny model where the hub client finds each local model (whichever the
// machine's profile puts in force) once its source is pinned to `kTinyCommit`; answers
// the variables that pin them.
inline std::vector<std::string> place_tiny_model(const std::filesystem::path& hub) {
  namespace fs = std::filesystem;
  std::vector<std::string> env;
  for (const llm::LocalModelSpec& spec : llm::local_models()) {
    const std::string owner = spec.repo.substr(0, spec.repo.find('/'));
    const std::string name = spec.repo.substr(spec.repo.find('/') + 1);
    const fs::path repo = hub / ("models--" + owner + "--" + name);
    fs::create_directories(repo / "refs");
    std::ofstream(repo / "refs" / kTinyCommit) << kTinyCommit;
    fs::create_directories(repo / "snapshots" / kTinyCommit);
    fs::copy_file(DRAVO_TINY_GGUF, repo / "snapshots" / kTinyCommit / spec.file, fs::copy_options::overwrite_existing);
    env.push_back(asr::source_override_variable(spec.id) + "=" + spec.repo + "@" + std::string(kTinyCommit));
  }
  return env;
}

}  // namespace dravo::app::testing
