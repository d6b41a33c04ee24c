// Records shared by every capture: the denoise and capture reports, the facts of a
// device choice, the clip a fixed-length source returns, and CaptureError.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/capture/device_choice.h"

namespace dravo::capture {

struct DenoiseReport {
  double elapsed_ms = 0;
  std::optional<std::pair<float, float>> timings;  // total_ms, flush_ms
  std::optional<std::pair<float, float>> levels;   // noise_floor_in_dbfs, noise_floor_out_dbfs
  uint32_t input_rate_hz = 0;
  bool denoise_active = false;
  bool flush_lost = false;
  bool resampled = false;
};

// The audio worker's costs and losses, for the dictation trace.
struct CaptureReport {
  DenoiseReport denoise;
  std::optional<std::chrono::nanoseconds> capture_open;
  float ring_wait_ms = 0;
  float downmix_ms = 0;
  float high_pass_ms = 0;
  float resample_ms = 0;
  float denoise_ms = 0;
  float fan_out_ms = 0;
  uint32_t ring_overruns = 0;
};

// How the microphone was chosen from the order.
struct DeviceFacts {
  uint8_t rank = 0;
  bool pinned = false;
  bool rebound_by_name = false;
  bool fell_back = false;
  InputTransport transport = InputTransport::Other;
  bool operator==(const DeviceFacts&) const = default;
};

// Chunk statistics of a recording whose device was picked by selection (system audio).
struct RecordingDiagnostics {
  uint64_t first_chunk_ms = 0;
  uint64_t last_chunk_ms = 0;
  uint64_t chunk_count = 0;
  uint64_t raw_samples = 0;
  std::string selection;
  std::optional<std::string> filter;
  std::optional<std::string> device_name;
};

// What a finished recording says of itself besides its samples and device name.
struct RecordingFacts {
  std::optional<DeviceFacts> facts;
  double peak_dbfs = -120;
  double rms_dbfs = -120;
  bool is_silent = true;
  uint64_t sample_count = 0;
  CaptureReport report;
  uint32_t sample_rate_hz = 16000;
  std::optional<RecordingDiagnostics> diagnostics;
};

// What a fixed-length source recording returns: 16 kHz mono samples and the facts.
struct SourceClip : RecordingFacts {
  std::vector<float> samples;
  std::optional<std::string> device_name;
};

class CaptureError {
 public:
  enum class Kind : uint8_t { NoInputDevice, Device, DeviceLost, StopTimeout };

  static CaptureError no_input_device() { return CaptureError(Kind::NoInputDevice); }
  static CaptureError device(std::string text);
  static CaptureError device_lost(SourceClip clip, std::string text);
  static CaptureError stop_timeout(std::chrono::nanoseconds waited, bool after_audio);

  Kind kind() const { return kind_; }
  // The payload text of Device and DeviceLost.
  const std::string& text() const { return text_; }
  const SourceClip* clip() const { return clip_.get(); }
  std::chrono::nanoseconds waited() const { return waited_; }
  bool after_audio() const { return after_audio_; }

  std::string to_string() const;

 private:
  explicit CaptureError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  std::shared_ptr<SourceClip> clip_;
  std::chrono::nanoseconds waited_{0};
  bool after_audio_ = false;
};

template <typename T>
using CaptureResult = Result<T, CaptureError>;

// The text of a failure thrown out of a thread: the exception's message, or
// "non-string panic payload".
std::string panic_message(std::exception_ptr e);

}  // namespace dravo::capture

DRAVO_FORMAT_AS_STRING(dravo::capture::CaptureError);
