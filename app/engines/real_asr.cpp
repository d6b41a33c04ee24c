/*
 * Passes clips to the shared lifecycle, turning its transcript into the runner's `Transcription`,
 * and drops the loaded engine on request.
 */
#include "app/engines/real_asr.h"

namespace dravo::app::engines {

using pipeline_runner::EngineIdentity;
using pipeline_runner::Transcription;

RealAsrLifecycle::RealAsrLifecycle(std::shared_ptr<asr::AsrLifecycle> lifecycle, asr::MismatchObserver observer)
    : lifecycle_(std::move(lifecycle)), observer_(std::move(observer)) {}

Result<Transcription, asr::AsrError> RealAsrLifecycle::transcribe_samples(std::string_view model_id,
                                                                          std::span<const float> samples) {
  auto clip = lifecycle_->transcribe_samples(std::string(model_id), samples, observer_);
  if (!clip) return Err(clip.error());
  // `clip` is local, so its strings and words can be moved out rather than copied.
  asr::Transcript& t = clip->transcript;
  return Transcription{std::move(t.text), std::move(t.words),
                       EngineIdentity{std::move(t.model_id), std::move(t.engine), std::move(t.backend)}};
}

void RealAsrLifecycle::unload_after_consumer_panic() {
  // `unload_locked` takes the locked state, so the guard must live until the call returns.
  auto guard = lifecycle_->lock_state();
  // The lifecycle knows no panic reason; the report is not used.
  (void)asr::unload_locked(*guard, asr::UnloadReason::Released);
}

}  // namespace dravo::app::engines
