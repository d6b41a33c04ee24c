// The capture sink of dictation control and its companion. `PipelineSink` takes each
// finished capture and either launches one dictation pipeline run for it, records a
// failed dictation without one, or drops a cancelled capture; on every form the
// coordinator leaves its processing state. `LifecyclePrewarmer` warms the recognition
// engine (and the local clean-up model when it may be needed) ahead of a dictation.
//
// `accept` and `prewarm` may be called from any thread; they only spawn work on the
// runtime in `PipelineShared` and never wait for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/hotkey/pipeline_shared.h"
#include "core/hotkey/coordinator.h"
#include "core/hotkey/neighbours.h"

namespace dravo::app::hotkey {

class PipelineSink final : public dravo::hotkey::CaptureSink {
 public:
  explicit PipelineSink(PipelineShared shared) : shared_(std::move(shared)) {}
  void accept(dravo::hotkey::CaptureRecord record) override;

 private:
  void launch(dravo::hotkey::CaptureRecord record, dravo::hotkey::Recording recording, bool device_lost);
  void record_failed_capture(dravo::hotkey::CaptureRecord record, const std::string& message, uint64_t samples,
                             std::optional<uint32_t> sample_rate, std::optional<uint64_t> ring_overruns);
  void record_settings_unavailable(dravo::hotkey::CaptureRecord record, const dravo::hotkey::Recording& recording);
  void finish_without_pipeline();
  void reap(dravo::hotkey::CaptureRecord& record);

  PipelineShared shared_;
};

class LifecyclePrewarmer final : public dravo::hotkey::EnginePrewarmer {
 public:
  explicit LifecyclePrewarmer(PipelineShared shared) : shared_(std::move(shared)) {}
  // `engine_choice` 1 (segment by segment) loads the resident engine; 0 (live
  // streaming) only raises the prewarm generation.
  void prewarm(const std::string& model_id, uint8_t engine_choice) override;

 private:
  PipelineShared shared_;
};

}  // namespace dravo::app::hotkey
