// The audio worker: records one already chosen device. `record_opened_device` builds the
// capture ring, the silence detector and the denoise chain, starts the worker thread
// "dravo-audio-worker", builds and starts the stream, waits (until stopped, or for a
// fixed duration), stops the stream, joins the worker and assembles the result.
//
// The worker never blocks on consumers: level ticks and tap blocks that do not fit are
// dropped (tap drops are counted in the tap's `losses`). Taps are task-runtime channels
// (core/base/channel.h), so a consumer reads them straight from a thread or a task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/capture/audio_backend.h"
#include "core/capture/capture.h"
#include "core/capture/capture_types.h"
#include "core/capture/channel.h"

namespace dravo::capture {

// One consumer of the capture's 16 kHz audio. A block that does not fit (or finds the
// consumer gone) counts one loss.
struct TranscriptionTap {
  rt::Sender<std::vector<float>> sender;
  std::shared_ptr<std::atomic<uint64_t>> losses = std::make_shared<std::atomic<uint64_t>>(0);
};

struct LevelTick {
  double peak_dbfs = -120;
  double rms_dbfs = -120;
  bool is_silent = true;
};

// Receives a live capture's level ticks on the audio worker thread; it must not block
// (a full consumer drops the tick).
using LevelSink = std::function<void(const LevelTick&)>;

// A device chosen for recording and the configuration it offers by default.
struct OpenedDevice {
  PlatformDevice device;
  std::optional<std::string> name;
  std::optional<DeviceFacts> facts;
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
  // How a system-output device was picked ("ok:default" / "ok:substring_match") and the
  // trimmed filter; turns on chunk statistics.
  std::optional<std::pair<std::string, std::optional<std::string>>> selection;
  bool without_model = false;
};

struct RecordRequest {
  OpenedDevice device;
  // Live mode: the stop channel and the watch. Fixed-duration mode otherwise.
  Receiver<StopTail>* stop = nullptr;
  std::optional<CaptureFailureWatch> watch;
  std::chrono::nanoseconds duration{0};
  std::shared_ptr<std::atomic<uint64_t>> overruns = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<worker::CaptureOpen> open = std::make_shared<worker::CaptureOpen>();
  std::optional<LevelSink> levels;
  std::vector<TranscriptionTap> taps;
  std::shared_ptr<DictationGuard> guard;
  std::optional<DeviceLostCallback> on_device_lost;
  // The backend to record from; the process-wide one when null.
  std::shared_ptr<AudioBackend> backend;
};

struct RecordResult : RecordingFacts {
  DeviceMonitor monitor;
  std::optional<std::vector<float>> retained;
  std::optional<std::string> name;
};

CaptureResult<RecordResult> record_opened_device(RecordRequest request);

// The levels of raw interleaved samples when a tick is due: at most one every 40 ms.
std::optional<LevelTick> next_level_tick(std::optional<Clock::time_point>& last_tick, const float* raw, size_t n);
// Sends `next_level_tick` when due; a full tap drops the tick.
void send_level_tick(Sender<LevelTick>& tap, std::optional<Clock::time_point>& last_tick, const float* raw, size_t n);

// Averages interleaved frames into `mono` (ceil(n / channels) samples; a last partial
// frame is averaged over the samples it has). `channels` is at least 1.
void downmix(const std::vector<float>& interleaved, uint16_t channels, std::vector<float>& mono);

}  // namespace dravo::capture
