// `AsrLifecycle`: the one resident dictation engine of the process. It loads the
// engine for a requested model id on demand, keeps it between dictations,
// transcribes with it, prewarms it, unloads it when idle or when another part of
// the system needs the memory, and tells which engine is resident.
//
// One mutex guards the state; every engine call (load, transcribe, drop) happens
// with it held, so callers run these operations on blocking threads. An
// exception escaping while the state is locked poisons it: the next `lock_state`
// discards the engine and logs the recovery. The counters and the residency flag
// are atomics used without the mutex. Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/asr/asr.h"

namespace dravo::asr {

using EngineLoader = std::function<Result<std::unique_ptr<AsrEngine>, AsrError>(const std::string&)>;
// Sees the rendered text of an identity mismatch before the error is returned.
using MismatchObserver = std::function<void(const std::string&)>;

struct LifecycleState {
  std::optional<std::string> resident_model_id;
  std::optional<std::chrono::steady_clock::time_point> last_used;
  std::unique_ptr<AsrEngine> engine;
  // Drops the engine and clears the other two fields.
  void clear();
};

enum class UnloadReason : uint8_t { Released, Idle };

struct UnloadReport {
  std::string model_id;
  uint64_t unload_ms = 0;
  UnloadReason reason = UnloadReason::Released;
};

struct PrewarmOutcome {
  EngineDescriptor descriptor;
  std::string model_id;
  uint64_t load_ms = 0;
};

struct ClipTranscription {
  Transcript transcript;
  uint64_t asr_ms = 0;
  std::string model_id;
  uint64_t load_ms = 0;
};

class AsrLifecycle {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  AsrLifecycle(EngineLoader loader, std::optional<Duration> idle_timeout);

  // The locked state; dropping it while an exception unwinds poisons the lock.
  class Guard {
   public:
    LifecycleState& operator*() const { return *state_; }
    LifecycleState* operator->() const { return state_; }
    Guard(Guard&&) noexcept = default;
    ~Guard();

   private:
    friend class AsrLifecycle;
    Guard(std::unique_lock<std::mutex> lock, LifecycleState* state, bool* poisoned);
    std::unique_lock<std::mutex> lock_;
    LifecycleState* state_;
    bool* poisoned_;
    int exceptions_at_entry_;
  };

  Guard lock_state();
  std::optional<EngineDescriptor> descriptor();
  // Never blocks: none while another holder has the lock or the lock is poisoned.
  std::optional<EngineDescriptor> try_descriptor();
  // None when a later prewarm request superseded this one.
  Result<std::optional<PrewarmOutcome>, AsrError> prewarm_if_current(const std::string& model_id, uint64_t generation);
  Result<ClipTranscription, AsrError> transcribe_samples(const std::string& model_id, std::span<const float> samples,
                                                         const MismatchObserver& observer);
  std::optional<UnloadReport> maybe_idle_unload_with_timeout_at(TimePoint now, std::optional<Duration> timeout);

  const EngineLoader& loader() const { return loader_; }
  std::optional<Duration> idle_timeout() const { return idle_timeout_; }
  std::atomic<uint64_t>& generation() { return generation_; }
  const std::shared_ptr<std::atomic<bool>>& streaming_owns_residency() const { return streaming_; }
  const std::shared_ptr<std::atomic<uint64_t>>& prewarms_in_flight() const { return prewarms_; }

 private:
  EngineLoader loader_;
  std::mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  LifecycleState state_;   // guarded by mu_
  std::atomic<uint64_t> generation_{0};
  std::shared_ptr<std::atomic<bool>> streaming_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> prewarms_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::optional<Duration> idle_timeout_;
};

// Makes the requested engine resident; the load time in ms (0 when it already was).
Result<uint64_t, AsrError> ensure_loaded_locked(LifecycleState& state, const EngineLoader& loader,
                                                const std::string& model_id, const MismatchObserver& observer);
// The identity of the resident engine (load_ms 0). A program fault without one.
EngineDescriptor descriptor_locked(const LifecycleState& state);
std::optional<UnloadReport> unload_locked(LifecycleState& state, UnloadReason reason);

}  // namespace dravo::asr
