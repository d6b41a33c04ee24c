// The streaming path of the recognition join: join the streaming consumer, check the
// tap, finalize the stream within what is left of the budget and check its identity.
#include <algorithm>

#include "core/pipeline_runner/join_watchdog.h"
#include "core/pipeline_runner/recognition_join.h"

namespace dravo::pipeline_runner::detail {

namespace {

// This reason ends up in front of the finalize error text, as in "tap_gap_detected: asr inference
// failed: ...".
constexpr std::string_view kTapGapReason = "tap_gap_detected";
constexpr std::string_view kTapGapDetail =
    "capture-tap dropped a chunk before this streaming feed consumer could read it";

// Carries the result and its duration together out of the blocking call, so time spent waiting for
// a pool thread is not counted.
struct Finalized {
  Result<StreamedText, StreamFinalizeError> result;
  uint64_t call_ms = 0;
};

std::string finalize_error_text(const StreamFinalizeError& e) {
  return e.abandon_reason ? *e.abandon_reason + ": " + e.error.to_string() : e.error.to_string();
}

}  // namespace

// `in` is held by reference across suspensions, so the caller must keep it alive until the task
// ends. `fp` is taken by value and lives in the coroutine.
rt::Task<FastPathOutcome> join_streaming(FastPathStreaming fp, const JoinInputs& in) {
  // The budget runs from the release, not from this call: a release 7 s ago with a 5 s budget
  // leaves nothing to wait with.
  const auto budget = remaining_release_asr_budget(in.release, in.release_budget, in.now());
  auto join = watch_join(std::move(fp.thread), budget, "fast_path_join", in);
  auto joined = co_await std::move(join);
  // The result is nested and must be unwrapped from the outside in: no outer value means the
  // watchdog fired, no inner value that the thread panicked, and then comes the consumer's own
  // error or a null session. Only the first counts as timed out.
  if (!joined) co_return model_only(in, "streaming join watchdog timed out", true);
  if (!*joined) co_return model_only(in, "streaming consumer panicked", false);
  StreamingConsumerResult consumer = std::move(**joined);
  if (!consumer) co_return model_only(in, "streaming consumer failed: " + consumer.error(), false);
  std::unique_ptr<StreamSession> session = std::move(*consumer);
  if (!session) co_return model_only(in, "streaming consumer panicked", false);

  // Checked after the join, when the consumer has finished reading. The session is abandoned and
  // not dropped at once, so the finalize below can still report the failure together with the
  // engine's descriptor.
  if (fp.dropped && fp.dropped->load(std::memory_order_acquire) != 0)
    session->abandon(kTapGapReason, std::string(kTapGapDetail));

  // Measured again because the join has used up part of the budget.
  const auto left = remaining_release_asr_budget(in.release, in.release_budget, in.now());
  if (left.count() == 0) {
    // The session is dropped on the blocking pool: dropping a stream blocks on its engine.
    auto drop = watch_blocking(
        [session = std::move(session)]() mutable {
          // Destroys the session inside the closure, so the blocking work happens on the pool
          // thread. The wait is 0 ms and its result is ignored, since the outcome is already
          // decided.
          session.reset();
          return true;
        },
        std::chrono::milliseconds(0), "stream_finalize", in);
    (void)co_await std::move(drop);
    co_return model_only(in, "release-time ASR budget exhausted before streaming finalize", true);
  }

  // The wait is the smaller of the cap and what is left: with a 5 s cap and 3 s left it is 3 s.
  auto finalize = watch_blocking(
      [session = std::move(session)]() mutable {
        const auto start = rt::Clock::now();
        Finalized out{session->finalize_streamed()};
        out.call_ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(rt::Clock::now() - start).count());
        // Dropped after the time is taken, so a slow teardown does not inflate `call_ms`, though
        // it still counts against the watchdog.
        session.reset();
        return out;
      },
      std::min(in.finalize_cap, left), "stream_finalize", in);
  auto finalized = co_await std::move(finalize);
  if (!finalized) co_return model_only(in, "streaming finalize watchdog timed out", true);
  if (!*finalized) co_return model_only(in, "streaming finalize panicked", false);
  Finalized done = std::move(**finalized);
  if (!done.result) {
    StreamFinalizeError& e = done.result.error();
    std::string message = "streaming finalize failed: " + finalize_error_text(e);
    // With a descriptor the failure names the engine that ran; without one only the requested
    // model is known.
    if (e.descriptor) co_return failed(AsrFailureWithEngine{std::move(*e.descriptor), std::move(message), in.audio_ms});
    co_return model_only(in, std::move(message), false);
  }
  StreamedText& text = *done.result;
  // Comes before the blank check, so empty text from the wrong model or backend is a failure and
  // not an Empty outcome.
  if (!engine_identity_matches(in.model_id, text.descriptor, text.identity))
    co_return model_only(in, "streaming result identity mismatched", false);
  if (!has_visible_char(text.text))
    co_return FastPathEmpty{in.model_id, std::move(text.descriptor), in.audio_ms, done.call_ms};
  // A streamed result has no segments, merges or fallback, hence the zero count and empty values.
  co_return FastPathCompleted{std::move(text.text),
                              std::move(text.identity),
                              std::move(text.descriptor),
                              done.call_ms,
                              in.audio_ms,
                              MergeDecisionCounts{},
                              0,
                              AsrStrategy::Streaming,
                              std::nullopt,
                              false};
}

}  // namespace dravo::pipeline_runner::detail
