// What a ready local model server is to its users, and the two faces the local
// server supervisor shows to the meeting-notes runner. The supervisor implements
// both; the notes code depends only on this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/asr/asr.h"
#include "core/base/runtime_task.h"
#include "core/llm/gateway.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/runtime_failure.h"

namespace dravo::llm {

// A plain value, copied to every receiver.
struct ReadyEndpoint {
  std::string base_url;  // "http://127.0.0.1:{port}/v1"
  std::string model;     // the launch plan's alias
  asr::ModelPlacement placement;
  EphemeralSecret api_key;  // the key this server was started with; empty when none
  uint32_t pid = 0;
  uint16_t port = 0;
  // Held by whoever uses the server (copies share it): the server is never unloaded
  // as idle while any holder keeps it, and its idle time counts from the last release.
  // Empty in an endpoint that is only a record of a start.
  std::shared_ptr<const void> lease;
};

// The local model server as the notes runner sees it.
class NotesSidecar {
 public:
  virtual ~NotesSidecar() = default;
  // Stops the server and waits until it is gone; requests in flight to it fail.
  virtual void shutdown() = 0;
  virtual std::optional<uint32_t> serving_pid() const = 0;
  virtual std::optional<asr::ModelPlacement> placement() const = 0;
};

// Starts or reuses the local server for `plan` with context profile `profile`
// (a copy of the plan with that profile when the plan's own differs), waiting at
// most `budget`.
class ProfileReady {
 public:
  virtual ~ProfileReady() = default;
  virtual rt::Task<LocalResult<ReadyEndpoint>> ensure_profile(LaunchPlan plan, uint8_t profile,
                                                              std::chrono::nanoseconds budget) = 0;
};

}  // namespace dravo::llm
