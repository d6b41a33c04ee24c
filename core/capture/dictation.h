// Dictation capture: one microphone capture at a time, on its own thread
// "dravo-capture-live", streaming denoised 16 kHz audio into transcription taps while it
// records. `start_recording` returns at once; `RecordingHandle::stop_and_collect`
// records a short tail, waits for the result within a deadline, or detaches the thread.
//
// A handle belongs to one owner thread; its progress view may be read from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/capture/capture.h"
#include "core/capture/worker.h"

namespace dravo::capture {

// A finished dictation recording's facts and the name of the device it used.
struct CaptureSummary : RecordingFacts {
  std::optional<std::string> name;
};

struct LiveFinished {
  CaptureSummary summary;
};
struct LiveEndedEarly {
  std::string text;
  CaptureSummary summary;
};
using LiveRecording = std::variant<LiveFinished, LiveEndedEarly>;

class RecordingHandle {
 public:
  RecordingHandle(RecordingHandle&&) noexcept = default;
  RecordingHandle& operator=(RecordingHandle&&) noexcept = default;
  RecordingHandle(const RecordingHandle&) = delete;
  ~RecordingHandle();

  // Consumes the handle's capture: asks for `tail` more audio, then waits up to the
  // deadline that fits (before or after the first buffer).
  CaptureResult<LiveRecording> stop_and_collect(std::chrono::nanoseconds tail, std::chrono::nanoseconds before_audio,
                                                std::chrono::nanoseconds after_audio);

  RecordingProgress progress() const { return RecordingProgress(open_); }
  uint64_t samples_out() const { return open_->samples_out.load(); }
  uint64_t ring_overruns() const { return overruns_->load(); }

 private:
  friend CaptureResult<RecordingHandle> start_recording(std::optional<LevelSink>, std::vector<TranscriptionTap>,
                                                        DeviceOrder, std::optional<DeviceLostCallback>,
                                                        CaptureFailureWatch);
  RecordingHandle() = default;
  struct Shared;
  Sender<StopTail> stop_;
  Receiver<CaptureResult<LiveRecording>> result_;
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<worker::CaptureOpen> open_;
  std::shared_ptr<std::atomic<uint64_t>> overruns_;
};

// `levels` is called on the audio worker thread while recording; the taps close (their
// consumers see the end) when the recording ends.
CaptureResult<RecordingHandle> start_recording(std::optional<LevelSink> levels, std::vector<TranscriptionTap> taps,
                                               DeviceOrder order, std::optional<DeviceLostCallback> on_device_lost,
                                               CaptureFailureWatch watch);

}  // namespace dravo::capture
