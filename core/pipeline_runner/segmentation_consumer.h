// The live segmentation consumer: a thread "dravo-segmentation" per segmented
// dictation that cuts the tap's 16 kHz blocks into segments, and a second thread
// "dravo-segment-decode" of its own that decodes them in order, passes them through the
// digit-aware cut suppressor and joins the emitted texts once the tap's channel has
// closed, so the segmenter keeps pace with the capture while decodes run. The two
// threads share only the voice-activity engine (one analysis at a time) and the queue
// of cut segments; the dropped-chunk counter and the lifecycle are shared with others.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/asr/feed.h"
#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/pipeline_runner/digit_guard.h"

namespace dravo::pipeline_runner {

struct SegmentationOutcome {
  std::string text;
  std::vector<MergeDecision> merge_decisions;
  std::optional<EngineIdentity> identity;
  uint64_t segment_count = 0;
  uint64_t tail_decode_ms = 0;
  // The texts `text` joins, in order (one per emitted segment or merged window).
  std::vector<std::string> texts;

  bool delivered_runaway() const { return segment_runaway_reason(text).has_value(); }
};

using SegmentationResult = Result<SegmentationOutcome, SegmentationAbort>;
using VadFactory = std::function<Result<std::unique_ptr<asr::VadEngine>, std::string>()>;

inline constexpr std::string_view kSegmentationThreadName = "dravo-segmentation";
// The consumer's second thread, which decodes and commits the segments it cuts.
inline constexpr std::string_view kSegmentDecodeThreadName = "dravo-segment-decode";

// Trims each text, skips the blank ones and joins with one space, dropping a single
// trailing "." before a text that begins with a lower-case letter.
std::string join_segment_texts(std::span<const std::string> texts);

// The consumer's body, run on the calling thread (the spawned thread runs exactly this).
SegmentationResult run_segmentation_consumer(rt::Receiver<std::vector<float>> blocks,
                                             const std::shared_ptr<std::atomic<uint64_t>>& dropped,
                                             AsrLifecycle& lifecycle, const std::string& model_id,
                                             VadFactory vad_factory, SegmenterConfig config,
                                             asr::FailureNotifier& observer);

// Raises the lifecycle's in-use count and starts the thread; the count comes down when
// the thread ends, or at once when it cannot be started.
Result<rt::JoinHandle<SegmentationResult>, Error> spawn_segmentation_consumer_inner(
    rt::Receiver<std::vector<float>> blocks, std::shared_ptr<std::atomic<uint64_t>> dropped,
    std::shared_ptr<AsrLifecycle> lifecycle, std::string model_id, VadFactory vad_factory, SegmenterConfig config,
    asr::FailureNotifier observer);

}  // namespace dravo::pipeline_runner
