// The live recognisers behind dictation control's recogniser seam: the segmentation
// consumer over the process's recognition lifecycle with the Silero voice-activity
// detector, and the live streaming consumer with its own streaming engine.
//
// Safe for concurrent use: the residency flag and the in-flight counts are the
// lifecycle's atomics, and each spawn starts a thread that owns its inputs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "asr/live_consumer.h"
#include "core/base/runtime.h"
#include "core/hotkey/seams.h"
#include "app/engines/real_asr.h"
#include "core/pipeline_runner/segmentation_consumer.h"
#include "core/pipeline_runner/segmenter.h"

namespace dravo::app::hotkey {

// Loads the Silero detector with the speech threshold 0.5; the error is
// "vad inference failed: " and the load error.
pipeline_runner::VadFactory silero_vad_factory();

// The seven segmentation settings, in their order, as the segmenter's configuration.
pipeline_runner::SegmenterConfig segmenter_config(const std::array<uint32_t, 7>& settings);

class RealLiveRecognizer : public ::dravo::hotkey::LiveRecognizer {
 public:
  // `runtime` carries the small task that hands the streaming consumer's outcome over
  // in the form the recognition join takes.
  explicit RealLiveRecognizer(std::shared_ptr<app::engines::RealAsrLifecycle> lifecycle,
                              pipeline_runner::VadFactory vad = silero_vad_factory(),
                              asr::StreamingLoader loader = asr::nemotron_streaming_loader(),
                              rt::Handle runtime = rt::Runtime::shared().handle());

  // The lifecycle's standalone streaming residency flag.
  std::atomic<bool>& standalone_residency() override;
  // Segmentation consumers running; a prewarm in flight is not counted.
  bool shared_work_in_flight() const override;
  Result<rt::JoinHandle<::dravo::hotkey::SegmentationResult>, std::string> spawn_segmentation(
      ::dravo::hotkey::LiveRecognizerRequest r) override;
  // Expects the residency already taken; the consumer gives it back when it ends, or
  // at once when its thread cannot start.
  Result<rt::JoinHandle<::dravo::hotkey::StreamingResult>, std::string> spawn_streaming(
      ::dravo::hotkey::LiveRecognizerRequest r) override;

 private:
  std::shared_ptr<app::engines::RealAsrLifecycle> lifecycle_;
  pipeline_runner::VadFactory vad_;
  asr::StreamingLoader loader_;
  rt::Handle runtime_;
};

}  // namespace dravo::app::hotkey
