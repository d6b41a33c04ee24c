// Starts the placed llama-server with the tiny model the way the start sequence
// does (claim, spawn, registry record, pumps, port), for the tests that talk to it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/time.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/launch.h"
#include "core/llm/local_runtime/sidecar.h"
#include "core/llm/local_runtime/test_support.h"

namespace dravo::llm::testing {

struct RealServer {
  TempDir state;
  ServerOutput output;
  std::unique_ptr<Sidecar> sidecar;
  uint16_t port = 0;
  std::string failure;  // why it did not start, when it did not

  // `alias` is the served model name; `key` the server's key.
  RealServer(const std::string& alias, const std::string& key) {
    LocalModelSpec spec;
    spec.id = alias;
    LaunchPlan plan = LaunchPlan::for_spec(spec, DRAVO_LLAMA_SERVER, DRAVO_TINY_GGUF, ComputeBackend::Cpu, 0);
    plan.threads = kTestServerThreads;
    auto claim = open_claim(state.path, plan.exe);
    auto spawned = spawn_process(plan.command(EphemeralSecret(key)), claim ? claim->fd() : -1);
    if (!spawned) {
      failure = spawned.error().message;
      return;
    }
    const auto pid = static_cast<uint32_t>(spawned->child.pid());
    upsert_record(state.path, {pid, std::nullopt, plan.exe.string(), uint64_t(unix_millis_now())});
    claim.reset();
    output = start_log_pumps(std::move(spawned->stdout_fd), std::move(spawned->stderr_fd));
    sidecar = std::make_unique<Sidecar>(state.path, std::move(spawned->child), std::make_shared<StopLatch>());
    const auto announced = output.ports.recv_blocking();
    if (!announced) {
      failure = "the server ended its output before reporting a port";
      return;
    }
    port = *announced;
    sidecar->port = port;
    upsert_record(state.path, {pid, port, plan.exe.string(), uint64_t(unix_millis_now())});
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

}  // namespace dravo::llm::testing
