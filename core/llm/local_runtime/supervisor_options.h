// The local model server supervisor's phase and its options: the times and seams a start
// uses. Below both the supervisor (supervisor.h) and its shared state (supervisor_core.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/base/result.h"
#include "core/base/runtime.h"
#include "runtime-asset/runtime_asset.h"

namespace dravo::llm {

enum class SupervisorPhase : uint8_t { Idle = 0, Starting = 1, Serving = 2, Exited = 3, Disabled = 4 };

// Times and seams a start uses; the defaults are the product's.
struct SupervisorOptions {
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::nanoseconds start_deadline = std::chrono::seconds(180);  // port and health waits together
  std::chrono::nanoseconds health_interval = std::chrono::milliseconds(150);
  std::chrono::nanoseconds port_slice = std::chrono::milliseconds(250);
  // The check of the shipped server's files before each start.
  std::function<Status<runtime_asset::RuntimeAssetError>(const std::filesystem::path&)> verify =
      [](const std::filesystem::path& exe) { return runtime_asset::verify_bundled_runtime(exe); };
  rt::Handle runtime = rt::Runtime::shared().handle();  // its blocking pool runs waits and teardowns
};

}  // namespace dravo::llm
