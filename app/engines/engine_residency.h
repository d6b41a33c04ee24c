// `EngineResidency`: what the interface is told about the dictation engine of the
// process: the model whose engine is loading or loaded, if any. The lifecycle's loader,
// and the loader a live stream uses for its own streaming engine, are wrapped so that a
// load marks its model loading and then ready (or nothing, when it fails), and every
// engine they hand out tells when it is dropped (an idle unload, a switch to another
// model, a recovery, the end of a stream's session), so no unload path is missed.
//
// Safe for concurrent use: the record is behind its own mutex (the loader runs under the
// lifecycle's lock, which is never taken here); the observer is called after that mutex
// is released, on the thread that made the change.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "asr/live_consumer.h"
#include "core/asr/lifecycle.h"

namespace dravo::app::engines {

enum class EnginePhase { Loading, Ready };

std::string_view phase_word(EnginePhase phase);  // "loading", "ready"

class EngineResidency : public std::enable_shared_from_this<EngineResidency> {
 public:
  // Called with the model and its phase (none: no engine) after each change.
  using Observer = std::function<void(const std::string& model_id, std::optional<EnginePhase>)>;

  explicit EngineResidency(Observer observer = {}) : observer_(std::move(observer)) {}

  // `inner` with the loads and drops of its engines recorded here.
  asr::EngineLoader wrap(asr::EngineLoader inner);
  // The same for a live stream's own streaming engine.
  asr::StreamingLoader wrap_streaming(asr::StreamingLoader inner);

  // The phase of `model_id`'s engine; none when no engine of that model is loading or loaded.
  std::optional<EnginePhase> phase_of(std::string_view model_id) const;

 private:
  // Loads through `load`, recording the phases, and wraps the engine as `Wrapped` so
  // that its drop is recorded too.
  template <typename Wrapped, typename Engine, typename Load>
  static Result<std::unique_ptr<Engine>, asr::AsrError> track(const std::weak_ptr<EngineResidency>& weak,
                                                              const std::string& model_id, const Load& load);
  void set(const std::string& model_id, std::optional<EnginePhase> phase);
  void dropped(const std::string& model_id, uint64_t load);

  Observer observer_;
  mutable std::mutex mu_;
  std::string model_id_;
  std::optional<EnginePhase> phase_;
  uint64_t load_ = 0;  // counts loads, so a late drop of an older engine changes nothing
};

}  // namespace dravo::app::engines
