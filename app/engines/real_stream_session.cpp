// The streaming session adapter; linked only where the recognition library is.
#include "asr/live_consumer.h"
#include "core/base/log.h"
#include "app/engines/real_asr.h"

namespace dravo::app::engines {

using pipeline_runner::EngineIdentity;
using pipeline_runner::StreamedText;
using pipeline_runner::StreamFinalizeError;
using pipeline_runner::StreamingConsumerResult;
using pipeline_runner::StreamSession;

namespace {

// Puts a live recognition session behind the StreamSession interface, and turns the outcome of
// starting one into the result type the pipeline expects. The abandon reason kept inside the
// session links the two operations: once it is set, finalising reports it instead of asking the
// engine for text.
constexpr std::string_view kTarget = "dravo_core::pipeline_runner";

class RealStreamSession : public StreamSession {
 public:
  explicit RealStreamSession(asr::StreamingConsumerSession session) : session_(std::move(session)) {}

  void abandon(std::string_view reason, std::string detail) override {
    // The first reason wins: a later call neither logs nor overwrites it, so finalising reports
    // the original cause.
    if (session_.abandon_reason) return;
    log::warn(kTarget, "live stream abandoned", {{"reason", reason}, {"detail", detail}});
    session_.abandon_reason = std::string(reason);
  }

  // Finalises the engine itself rather than through the session, so the engine's error
  // keeps its kind; the join checks the identity against the descriptor.
  Result<StreamedText, StreamFinalizeError> finalize_streamed() override {
    // Without an engine there is nothing to describe, so the error has no descriptor; it still
    // passes on an abandon reason.
    if (!session_.engine)
      return Err(StreamFinalizeError{asr::AsrError::inference_failed("live stream has no engine"), std::nullopt,
                                     session_.abandon_reason});
    auto& e = *session_.engine;
    // Built before the engine is finalised, so that both failures below and the success can carry
    // it.
    asr::EngineDescriptor descriptor{e.model_id(),    e.backend_report(), e.model_size_mib(), std::string(e.name()), 0,
                                     e.engine_class()};
    if (session_.abandon_reason)
      return Err(StreamFinalizeError{asr::AsrError::inference_failed("stream was abandoned"), std::move(descriptor),
                                     session_.abandon_reason});
    auto t = e.finalize_stream();
    // The empty last field tells an engine failure from an abandoned stream, which always fills
    // it.
    if (!t) return Err(StreamFinalizeError{t.error(), std::move(descriptor), std::nullopt});
    return StreamedText{std::move(t->text),
                        EngineIdentity{std::move(t->model_id), std::move(t->engine), std::move(t->backend)},
                        std::move(descriptor)};
  }

 private:
  asr::StreamingConsumerSession session_;
};

}  // namespace

std::unique_ptr<StreamSession> adapt_stream_session(asr::StreamingConsumerSession session) {
  return std::make_unique<RealStreamSession>(std::move(session));
}

StreamingConsumerResult adapt_consumer_outcome(Result<asr::StreamingConsumerSession, std::string> outcome) {
  if (!outcome) return Err(std::move(outcome.error()));
  return adapt_stream_session(std::move(*outcome));
}

}  // namespace dravo::app::engines
