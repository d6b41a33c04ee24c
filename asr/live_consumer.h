// The live streaming consumer of a dictation: the thread "dravo-nemotron-feed"
// takes residency from the ASR lifecycle, resolves and loads its own streaming
// engine, and feeds it every block the capture puts into the transcription tap
// until the tap closes, a block was lost or the engine fails. The engine then
// lives on in the `StreamingConsumerSession` handed to the joiner, which
// finalises the stream for the text.
//
// The thread is the only reader of the tap and the only user of its engine; the
// lifecycle's lock is held only while its resident engine is unloaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asr/asr.h"
#include "core/asr/feed.h"
#include "core/asr/lifecycle.h"
#include "core/base/channel.h"
#include "core/base/thread.h"

namespace dravo::asr {

inline constexpr std::string_view kFeedThreadName = "dravo-nemotron-feed";
inline constexpr std::string_view kTapGapReason = "tap_gap_detected";

using TapReceiver = rt::Receiver<std::vector<float>>;
using LossCounter = std::shared_ptr<std::atomic<uint64_t>>;

// Keeps the lifecycle's `streaming_owns_residency` flag raised; lowers it when
// dropped or released.
class ResidencyHold {
 public:
  explicit ResidencyHold(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ResidencyHold(ResidencyHold&& o) noexcept : flag_(std::move(o.flag_)) {}
  ResidencyHold& operator=(ResidencyHold&& o) noexcept;
  ~ResidencyHold() { release(); }
  void release();
  bool holds() const { return static_cast<bool>(flag_); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct StreamingConsumerSession {
  std::unique_ptr<StreamingAsrEngine> engine;
  ResidencyHold residency;
  std::optional<std::string> abandon_reason;
  FailureNotifier notifier;

  // The final transcript, identity-checked; refused when the feed was abandoned.
  Result<Transcript, std::string> finalize_streamed();
};

using ConsumerOutcome = Result<StreamingConsumerSession, std::string>;

// Loads the consumer's engine from a model folder (the Nemotron engine).
using StreamingLoader = std::function<Result<std::unique_ptr<StreamingAsrEngine>, AsrError>(
    const std::filesystem::path& folder, const std::string& model_id)>;
StreamingLoader nemotron_streaming_loader();

// Starts the thread; the flag must already be raised. When the thread cannot be
// created its inputs are dropped and the flag is lowered.
Result<rt::JoinHandle<ConsumerOutcome>, Error> spawn_live_streaming_consumer_inner(
    std::string model_id, TapReceiver tap, LossCounter losses, std::shared_ptr<AsrLifecycle> lifecycle,
    std::shared_ptr<std::atomic<bool>> flag, FailureNotifier notifier,
    StreamingLoader loader = nemotron_streaming_loader());

// The dictation side's start: raises the flag (or fails busy) and spawns.
// Errors are the texts the dictation reports.
Result<rt::JoinHandle<ConsumerOutcome>, std::string> start_live_streaming_consumer(
    std::string model_id, TapReceiver tap, LossCounter losses, std::shared_ptr<AsrLifecycle> lifecycle,
    FailureNotifier notifier, StreamingLoader loader = nemotron_streaming_loader());

// The feed loop: returns when the tap closes or the feed is abandoned.
void drive_live_capture_feed(const TapReceiver& tap, const LossCounter& losses, StreamingAsrEngine& engine,
                             LiveStreamFeeder& feeder);

}  // namespace dravo::asr
