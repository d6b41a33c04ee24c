// The engine thread "dravo-nemotron-engine" of one loaded streaming model. It owns
// the backend and serves every stream opened on the model, one grain per job;
// with pairing on it encodes full grains of two streams in one call, waiting a
// bounded, predicted time for a partner, and after a failed two-grain call it
// encodes one grain per call for the rest of its life.
//
// `Engine` is shared by the streams; submit, close_stream and stats are safe from
// any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr/nemotron_backend.h"
#include "core/asr/asr.h"

namespace dravo::asr {

using Clock = std::chrono::steady_clock;

struct PairingPolicy {
  std::chrono::milliseconds grain_period{560};
  std::chrono::milliseconds wait_cap{100};
  std::chrono::milliseconds wait_slack{40};
  std::chrono::milliseconds catch_up_gap{25};
  std::optional<std::chrono::milliseconds> pair_max_age;  // present: pairing on

  static PairingPolicy with_pairing(bool on) {
    PairingPolicy p;
    if (on) p.pair_max_age = std::chrono::milliseconds(1000);
    return p;
  }
};

enum class EngineMode : uint8_t { Batch2 = 0, Batch1 = 1, Batch1Fallback = 2 };

struct Stats {
  EngineMode mode = EngineMode::Batch1;
  std::optional<AsrEngineFallback> fallback;
  uint64_t calls_b1 = 0;
  uint64_t calls_b2 = 0;
  uint64_t encode_us_b1 = 0;
  uint64_t encode_us_b2 = 0;
  uint64_t pair_waits = 0;
  uint64_t pair_wait_hits = 0;
  uint64_t pair_wait_us = 0;

  AsrEngineReport report() const;
};

struct SharedStats {
  mutable std::mutex mu;
  Stats stats;
};

struct GrainReply {
  NemotronResult<std::vector<uint64_t>> outcome = std::vector<uint64_t>{};
  std::chrono::nanoseconds queue_wait{0};
  StreamState state;
  bool paired = false;
};

// When a stream's next grain is expected, from its history (nullopt: no deadline).
struct History {
  Clock::time_point last_arrival;
  std::optional<Clock::time_point> replied_at;
  bool back_to_back = false;
};
std::optional<Clock::time_point> partner_deadline(Clock::time_point now, const History& h, const PairingPolicy& policy);

class EngineChannel;

class Engine {
 public:
  // Spawns the engine thread; a failure to spawn is the system's error text.
  static Result<std::shared_ptr<Engine>, std::string> start(std::unique_ptr<Backend> backend, PairingPolicy policy,
                                                            std::shared_ptr<SharedStats> stats);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Sends one grain and blocks until its reply. nullopt: the engine is gone (the
  // state travelled with the job and is lost).
  std::optional<GrainReply> submit(GrainInput input, uint64_t stream_id);
  void close_stream(uint64_t stream_id);
  Stats stats() const;
  uint64_t next_stream_id() { return next_stream_id_.fetch_add(1); }

 private:
  Engine() = default;
  std::shared_ptr<EngineChannel> jobs_;
  std::shared_ptr<SharedStats> stats_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> panicked_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<uint64_t> next_stream_id_{0};
};

}  // namespace dravo::asr
