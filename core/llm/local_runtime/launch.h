// How one local inference server is started: a plain value, copied freely and
// compared whole (a running server fits a request only with an equal plan). Its
// command is the server's full command line and environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/gateway.h"
#include "core/llm/local_models.h"
#include "core/llm/local_runtime/backend.h"
#include "core/llm/local_runtime/process.h"

namespace dravo::llm {

// Tokens of context for profiles 0, 1 and 2 (4096, 8192, 16384).
uint32_t context_size_for_profile(uint8_t profile);
// The processors the server may use, at most 6; 1 when the count is unknown or 0.
// `for_spec` counts the CPUs of the process's affinity mask (the online processors
// when the mask cannot be read).
uint32_t thread_count_for(std::optional<long> processors);

struct LaunchPlan {
  std::filesystem::path exe;
  std::filesystem::path model;
  std::string alias;
  std::optional<uint32_t> ctx_override;
  uint32_t threads = 1;
  uint8_t launch_flag = 0;
  uint8_t context_profile = 0;
  ComputeBackend backend = ComputeBackend::Cpu;

  static LaunchPlan for_spec(const LocalModelSpec& spec, std::filesystem::path exe, std::filesystem::path model,
                             ComputeBackend backend, uint8_t context_profile);
  std::vector<std::string> argv_with_ctx_size(uint32_t ctx) const;
  // `server_command` of the executable with the arguments and LLAMA_API_KEY.
  ProcessCommand command(const EphemeralSecret& key) const;
  bool operator==(const LaunchPlan&) const = default;
};

}  // namespace dravo::llm
