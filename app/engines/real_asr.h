// Adapters from the real recognition to what live recognition needs: the process's
// ASR lifecycle as an `AsrLifecycle`, and the live streaming consumer's session as a
// `StreamSession`. The lifecycle adapter is safe for concurrent use, as the lifecycle
// is; a session adapter is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/asr/lifecycle.h"
#include "core/pipeline_runner/live_asr.h"

namespace dravo::asr {
struct StreamingConsumerSession;
}

namespace dravo::app::engines {

class RealAsrLifecycle : public pipeline_runner::AsrLifecycle {
 public:
  explicit RealAsrLifecycle(std::shared_ptr<asr::AsrLifecycle> lifecycle, asr::MismatchObserver observer = {});

  Result<pipeline_runner::Transcription, asr::AsrError> transcribe_samples(std::string_view model_id,
                                                                           std::span<const float> samples) override;
  std::optional<asr::EngineDescriptor> descriptor() override { return lifecycle_->descriptor(); }
  std::optional<asr::EngineDescriptor> try_descriptor() override { return lifecycle_->try_descriptor(); }
  void unload_after_consumer_panic() override;
  std::atomic<uint64_t>& in_use() override { return in_use_; }

  const std::shared_ptr<asr::AsrLifecycle>& lifecycle() const { return lifecycle_; }

 private:
  std::shared_ptr<asr::AsrLifecycle> lifecycle_;
  asr::MismatchObserver observer_;
  std::atomic<uint64_t> in_use_{0};
};

// The consumer's session as the recognition join uses it. Needs the recognition
// library (dravo_asr) at link time.
std::unique_ptr<pipeline_runner::StreamSession> adapt_stream_session(asr::StreamingConsumerSession session);
// The consumer thread's outcome: the adapted session, or its error text unchanged.
pipeline_runner::StreamingConsumerResult adapt_consumer_outcome(
    Result<asr::StreamingConsumerSession, std::string> outcome);

}  // namespace dravo::app::engines
