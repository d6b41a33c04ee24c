// What one phase of a meeting costs the computer: wall time, processor time and resident
// memory of the application, of its one child process (the local language-model server)
// and of its web views. A `PhaseMeter` samples only when its owner calls `tick`,
// `tick_now` or `mark`, or from a ticker thread (`spawn_ticker`); `close` gives the
// phase's `PhaseResources` once and the same record afterwards.
//
// A meter and its copies share one state behind one lock; every sample, reads of /proc
// included, runs under it. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/join_handle.h"
#include "core/meeting/base/meeting_trace.h"

namespace dravo::meeting::resources {

// Resident memory in MiB and accumulated processor time in ms of one process.
struct ProcessReading {
  uint64_t rss_mib = 0;
  uint64_t cpu_ms = 0;
};

class ResourceSampler {
 public:
  virtual ~ResourceSampler() = default;
  virtual std::optional<ProcessReading> app() = 0;
  virtual std::optional<ProcessReading> child(uint32_t pid) = 0;
  // (process id, processor time in ms) per web-view process.
  virtual std::optional<std::vector<std::pair<uint32_t, uint64_t>>> webviews() = 0;
};

// Resident memory and user + system time of a process from /proc/<pid>/statm and
// /proc/<pid>/stat; none when it cannot be read or its memory reads as 0.
std::optional<ProcessReading> read_process(uint32_t pid);

// Reads /proc/<pid>/statm and /proc/<pid>/stat; web views are never known.
class SysinfoSampler : public ResourceSampler {
 public:
  std::optional<ProcessReading> app() override;
  std::optional<ProcessReading> child(uint32_t pid) override;
  std::optional<std::vector<std::pair<uint32_t, uint64_t>>> webviews() override { return std::nullopt; }
};

using ChildProvider = std::function<std::optional<uint32_t>()>;
using MonoNow = std::function<std::chrono::steady_clock::time_point()>;

struct MeterState;
class PhaseTicker;

class PhaseMeter {
 public:
  // Records the start and takes the first sample. `now` defaults to steady_clock.
  static PhaseMeter start(ResourcePhase phase, std::shared_ptr<ResourceSampler> sampler,
                          std::optional<ChildProvider> child = std::nullopt, MonoNow now = {});

  // Samples when the rate rule allows: every 1 s over the first 20 s, then every 5 s.
  void tick() const;
  void tick_now() const;
  // Samples and gives the application's resident memory; none once closed or unreadable.
  std::optional<uint64_t> mark() const;
  PhaseResources close() const;
  // Starts "dravo-meeting-phase-meter"; a ticker without a thread when none could start.
  PhaseTicker spawn_ticker() const;

 private:
  PhaseMeter(std::shared_ptr<ResourceSampler> sampler, std::shared_ptr<MeterState> state,
             std::optional<ChildProvider> child)
      : sampler_(std::move(sampler)), state_(std::move(state)), child_(std::move(child)) {}

  std::shared_ptr<ResourceSampler> sampler_;
  std::shared_ptr<MeterState> state_;
  std::optional<ChildProvider> child_;
};

struct TickerStop {
  std::mutex mu;
  std::condition_variable wake;
  bool stop = false;
};

// Dropping the ticker stops its thread at once and waits for a sample in progress.
class PhaseTicker {
 public:
  PhaseTicker(std::shared_ptr<TickerStop> stop, std::optional<rt::JoinHandle<void>> thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  PhaseTicker(PhaseTicker&&) = default;
  PhaseTicker& operator=(PhaseTicker&&) = delete;
  ~PhaseTicker();
  bool running() const { return thread_.has_value(); }

 private:
  std::shared_ptr<TickerStop> stop_;
  std::optional<rt::JoinHandle<void>> thread_;
};

}  // namespace dravo::meeting::resources
