// What live recognition needs of the ASR lifecycle, the owner of the resident
// recognition engine: per-call transcription that makes the requested model resident,
// the resident engine's descriptor (waiting or not for the lifecycle's lock), the
// unload after a consumer panic and the in-use count of live consumers.
// Implementations are shared by every thread and must be safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/asr.h"
#include "core/base/result.h"

namespace dravo::pipeline_runner {

// The engine that produced a text, as it reported itself.
struct EngineIdentity {
  std::string model_id;
  std::string engine;
  asr::AsrBackend backend;
  bool operator==(const EngineIdentity&) const = default;
};

// A transcription of samples; token times are relative to the given samples and a
// token that begins a new word starts with white space.
struct Transcription {
  std::string text;
  std::vector<asr::TranscriptWord> tokens;
  std::optional<EngineIdentity> identity;
};

class AsrLifecycle {
 public:
  virtual ~AsrLifecycle() = default;
  // Takes the lock, loads `model_id` if another model is resident, transcribes 16 kHz samples.
  virtual Result<Transcription, asr::AsrError> transcribe_samples(std::string_view model_id,
                                                                  std::span<const float> samples) = 0;
  // Waits for the lock; none when no engine is loaded.
  virtual std::optional<asr::EngineDescriptor> descriptor() = 0;
  // Never waits: none when the lock is held or poisoned, or no engine is loaded.
  virtual std::optional<asr::EngineDescriptor> try_descriptor() = 0;
  // Takes the lock (waiting) and unloads the resident engine with reason code 2.
  virtual void unload_after_consumer_panic() = 0;
  // Raised by one per running segmentation consumer.
  virtual std::atomic<uint64_t>& in_use() = 0;
};

// The text a live stream finalised to, the identity reported with it and the
// descriptor of the stream's own engine.
struct StreamedText {
  std::string text;
  EngineIdentity identity;
  asr::EngineDescriptor descriptor;
};
// A failed finalize: the engine's error, the stream engine's descriptor when known and
// the reason the stream was abandoned, if it was.
struct StreamFinalizeError {
  asr::AsrError error;
  std::optional<asr::EngineDescriptor> descriptor;
  std::optional<std::string> abandon_reason;
};

// The live stream the streaming consumer thread hands over when the tap closes. Used
// by one thread at a time; finalize and drop block on the engine.
class StreamSession {
 public:
  virtual ~StreamSession() = default;
  // Keeps only the first reason (logging `detail`); a later finalize fails with it.
  virtual void abandon(std::string_view reason, std::string detail) = 0;
  virtual Result<StreamedText, StreamFinalizeError> finalize_streamed() = 0;
};
// What the streaming consumer thread returns: its session, or its error text.
using StreamingConsumerResult = Result<std::unique_ptr<StreamSession>, std::string>;

// Requested model, descriptor and reported identity agree: the model ids equal byte for
// byte and the descriptor's backend in force equals the reported backend.
bool engine_identity_matches(std::string_view requested_model_id, const asr::EngineDescriptor& descriptor,
                             const EngineIdentity& identity);

}  // namespace dravo::pipeline_runner
