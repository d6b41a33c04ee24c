/*
 * Operations on the resident engine enter through lock_state, whose Guard carries the held mutex
 * and a pointer to the state into the free functions ending in _locked. Those functions take no
 * lock themselves, so their caller must hold a guard. Prewarming and transcription refuse while
 * the streaming flag is set, then let ensure_loaded_locked reuse or replace the engine. Engine,
 * model id and last use form one unit: a good load sets them together, and clear or unload_locked
 * empties them together.
 */
#include "core/asr/lifecycle.h"

#include <malloc.h>

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::asr {
namespace {

constexpr std::string_view kTarget = "dravo_core::asr::lifecycle";
constexpr std::string_view kStreamingOwns = "a standalone streaming engine still owns residency";

// Whole milliseconds, rounded down: 1.9 ms gives 1, and anything under a millisecond gives 0.
uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The observer may be an empty function, as it is for prewarms, so it is tested before the call.
// It runs while the state is still locked and must not call back into the lifecycle.
AsrError mismatch(std::string text, const MismatchObserver& observer) {
  AsrError e(AsrError::Kind::IdentityMismatch, std::move(text));
  if (observer) observer(e.to_string());
  return e;
}

// Drops an engine and hands the memory it freed back to the system. An engine's
// hundreds of megabytes are freed as many blocks that the allocator otherwise keeps for
// later use, so each unload and reload left the process larger than before.
void drop_engine(std::unique_ptr<AsrEngine>& engine) {
  // Without an engine nothing was freed, so the trim is skipped; clear() runs before each load,
  // including the first.
  if (!engine) return;
  engine.reset();
  malloc_trim(0);
}

}  // namespace

void LifecycleState::clear() {
  drop_engine(engine);
  resident_model_id.reset();
  last_used.reset();
}

AsrLifecycle::AsrLifecycle(EngineLoader loader, std::optional<Duration> idle_timeout)
    : loader_(std::move(loader)), idle_timeout_(idle_timeout) {}

AsrLifecycle::Guard::Guard(std::unique_lock<std::mutex> lock, LifecycleState* state, bool* poisoned)
    : lock_(std::move(lock)), state_(state), poisoned_(poisoned), exceptions_at_entry_(std::uncaught_exceptions()) {}

// The body runs before lock_ is destroyed, so the flag is written with the mutex still held.
// Comparing with the count at entry keeps a guard taken during an unwinding already in progress
// from poisoning: entered at 1, it poisons at 2. A moved-from guard no longer owns the lock and
// leaves the flag alone.
AsrLifecycle::Guard::~Guard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) *poisoned_ = true;
}

AsrLifecycle::Guard AsrLifecycle::lock_state() {
  std::unique_lock lock(mu_);
  if (poisoned_) {
    // An exception may have left the engine half way through its work, so it is dropped rather
    // than reused.
    state_.clear();
    poisoned_ = false;
    log::error(kTarget, "ASR lifecycle recovered from an engine panic; discarded resident state");
  }
  return Guard(std::move(lock), &state_, &poisoned_);
}

std::optional<EngineDescriptor> AsrLifecycle::descriptor() {
  auto guard = lock_state();
  if (!guard->engine) return std::nullopt;
  return descriptor_locked(*guard);
}

std::optional<EngineDescriptor> AsrLifecycle::try_descriptor() {
  std::unique_lock lock(mu_, std::try_to_lock);
  // The order matters: poisoned_ and state_ may be read once the try-lock has succeeded, not
  // before.
  if (!lock.owns_lock() || poisoned_ || !state_.engine) return std::nullopt;
  return descriptor_locked(state_);
}

Result<std::optional<PrewarmOutcome>, AsrError> AsrLifecycle::prewarm_if_current(const std::string& model_id,
                                                                                 uint64_t generation) {
  auto guard = lock_state();
  // Compared after the lock is held, because a newer request may have raised the counter while
  // this one waited behind a long load or transcription.
  if (generation != generation_.load(std::memory_order_acquire)) return std::nullopt;
  if (streaming_->load(std::memory_order_acquire)) {
    return Err(AsrError(AsrError::Kind::Busy, std::string(kStreamingOwns)));
  }
  auto load_ms = ensure_loaded_locked(*guard, loader_, model_id, {});
  if (!load_ms) return Err(load_ms.error());
  return PrewarmOutcome{descriptor_locked(*guard), model_id, *load_ms};
}

Result<ClipTranscription, AsrError> AsrLifecycle::transcribe_samples(const std::string& model_id,
                                                                     std::span<const float> samples,
                                                                     const MismatchObserver& observer) {
  auto guard = lock_state();
  if (streaming_->load(std::memory_order_acquire)) {
    return Err(AsrError(AsrError::Kind::Busy, std::string(kStreamingOwns)));
  }
  auto load_ms = ensure_loaded_locked(*guard, loader_, model_id, observer);
  if (!load_ms) return Err(load_ms.error());
  if (!guard->engine) throw std::logic_error("ensure_loaded_locked just succeeded, an engine must be resident");
  // Identity and backend are noted before the run, so that the result can be compared with what
  // was loaded.
  const std::string engine_id = guard->engine->model_id();
  const BackendReport report = guard->engine->backend_report();
  auto start = std::chrono::steady_clock::now();
  auto transcript = guard->engine->transcribe(samples);
  // A failed inference leaves the engine resident; last_used keeps the time ensure_loaded_locked
  // gave it.
  if (!transcript) return Err(transcript.error());
  uint64_t asr_ms = ms_since(start);
  if (transcript->model_id != engine_id || !(transcript->backend == report.in_force)) {
    auto e = mismatch(fmt::format("requested model {}; loaded model {} on {}; result reported model {} on {}", model_id,
                                  engine_id, report.in_force, transcript->model_id, transcript->backend),
                      observer);
    guard->clear();
    return Err(e);
  }
  // Stamped again after the run, so a long transcription does not count as idle time.
  guard->last_used = std::chrono::steady_clock::now();
  return ClipTranscription{std::move(*transcript), asr_ms, model_id, *load_ms};
}

std::optional<UnloadReport> AsrLifecycle::maybe_idle_unload_with_timeout_at(TimePoint now,
                                                                            std::optional<Duration> timeout) {
  if (!timeout) return std::nullopt;
  auto guard = lock_state();
  if (!guard->last_used) return std::nullopt;
  // A `now` taken before the last use counts as zero idle time instead of a negative one. With a
  // timeout of 10 min, an idle time of exactly 10 min unloads and 1 ms less does not.
  Duration idle = now > *guard->last_used ? now - *guard->last_used : Duration::zero();
  if (idle < *timeout) return std::nullopt;
  return unload_locked(*guard, UnloadReason::Idle);
}

Result<uint64_t, AsrError> ensure_loaded_locked(LifecycleState& state, const EngineLoader& loader,
                                                const std::string& model_id, const MismatchObserver& observer) {
  if (state.engine && state.resident_model_id == model_id) {
    std::string engine_id = state.engine->model_id();
    if (engine_id == model_id) {
      state.last_used = std::chrono::steady_clock::now();
      return 0;
    }
    auto e = mismatch(fmt::format("requested model {}, resident engine reported {}", model_id, engine_id), observer);
    state.clear();
    return Err(e);
  }
  state.clear();  // one engine at a time: the old one goes before the new one loads
  auto start = std::chrono::steady_clock::now();
  auto engine = loader(model_id);
  if (!engine) return Err(engine.error());
  std::string engine_id = (*engine)->model_id();
  // The state was emptied above and the rejected engine is still a local, so returning destroys it
  // and nothing stays resident.
  if (engine_id != model_id) {
    return Err(mismatch(fmt::format("requested model {}, loader returned {}", model_id, engine_id), observer));
  }
  state.engine = std::move(*engine);
  state.resident_model_id = model_id;
  state.last_used = std::chrono::steady_clock::now();
  return ms_since(start);
}

EngineDescriptor descriptor_locked(const LifecycleState& state) {
  if (!state.engine) throw std::logic_error("descriptor_locked requires an already-loaded engine");
  const AsrEngine& e = *state.engine;
  return EngineDescriptor{e.model_id(),    e.backend_report(), e.model_size_mib(), std::string(e.name()), 0,
                          e.engine_class()};
}

std::optional<UnloadReport> unload_locked(LifecycleState& state, UnloadReason reason) {
  auto model_id = std::move(state.resident_model_id);
  // Moving out of an optional leaves it holding a moved-from string, so it needs an explicit reset
  // to read as empty.
  state.resident_model_id.reset();
  if (!model_id) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  drop_engine(state.engine);
  state.last_used.reset();
  return UnloadReport{std::move(*model_id), ms_since(start), reason};
}

}  // namespace dravo::asr
