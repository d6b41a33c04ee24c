// The seams between dictation control and its neighbours: the dictation capture and
// the live recognisers. The real capture (core/capture) and recognisers (asr/) are
// adapted to these by the application; tests use the fakes in driver_fakes.h.
// Implementations must be safe for the threads named below.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/asr/asr.h"
#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/base/result.h"
#include "core/config/records.h"
#include "core/pipeline_runner/recognition_join.h"
#include "core/pipeline_runner/reports/neighbour_services.h"

namespace dravo::hotkey {

// ---- capture ----

// How the recording device was chosen from the user's device order.
struct InputDeviceFacts {
  uint8_t rank = 0;  // index of the matched entry in the order
  bool pinned = false;
  bool rebound_by_name = false;
  bool fell_back = false;
  pipeline_runner::InputTransport transport = pipeline_runner::InputTransport::Other;
  bool operator==(const InputDeviceFacts&) const = default;
};

// What a normal stop yields: the device that recorded and the facts of its audio. The
// audio itself went to the live audio feed while recording.
struct Recording {
  std::optional<std::string> device_name;
  uint64_t sample_count = 0;  // 16 kHz mono samples recorded
  uint32_t sample_rate_hz = 16000;
  double peak_dbfs = -120;
  double rms_dbfs = -120;
  std::optional<pipeline_runner::CaptureReport> report;
  std::optional<InputDeviceFacts> device;
};

struct LevelMessage {
  double peak_dbfs = -120;
  double rms_dbfs = -120;
  bool silent = true;
};

struct InputSignal {
  std::chrono::nanoseconds since_audio{0};  // since the recording started when none arrived yet
  bool silent = false;                      // sustained silence
};

// The result of `stop_and_collect`: a recording, a device lost mid-recording (with the
// partial recording), or a capture error's display text.
struct StopDeviceLost {
  std::string message;
  Recording partial;
};
struct StopError {
  std::string message;
};
using StopResult = std::variant<Recording, StopDeviceLost, StopError>;

// One running dictation capture. Owned by the driver, then by the collection task.
class LiveCapture {
 public:
  virtual ~LiveCapture() = default;
  // Asks the capture to record `tail` more, then waits for its result up to
  // `before_audio` (no audio had started) or `after_audio`. Blocks; consumes the capture.
  virtual StopResult stop_and_collect(std::chrono::nanoseconds tail, std::chrono::nanoseconds before_audio,
                                      std::chrono::nanoseconds after_audio) = 0;
  virtual uint64_t open_sample_count() const = 0;  // samples kept in the open state
  virtual InputSignal input_signal(std::chrono::steady_clock::time_point now) const = 0;
};

// The live audio feed: the capture's one audio tap publishes 16 kHz blocks, the live
// recogniser consumes them. Made by the driver for each capture.
inline constexpr size_t kLiveFeedBlocks = 12000;
using AudioBlock = std::vector<float>;
struct LiveAudioFeed {
  rt::Sender<AudioBlock> sender;
  std::shared_ptr<rt::Receiver<AudioBlock>> receiver;  // taken by the one consumer
};

// Everything start_recording is handed for one dictation.
struct CaptureRequest {
  rt::Sender<LevelMessage> levels;
  rt::Sender<AudioBlock> audio;  // the live audio feed
  std::vector<config::InputDeviceEntry> device_order;
  std::shared_ptr<std::atomic<uint64_t>> progress;  // the live audio tap's progress counter
  std::function<void()> stop_request;               // one-shot: the capture asks to be stopped
  std::shared_ptr<std::atomic<bool>> stop_flag;     // the session's stop flag (failure watch)
  std::function<void(uint8_t cause, std::string message)> report_failure;
};

// The process-wide dictation capture. Called from the driver thread.
class DictationCapture {
 public:
  virtual ~DictationCapture() = default;
  // Claims the dictation slot and starts the capture; the error is its display text
  // ("audio device error: previous capture is still stopping" when the slot is held).
  virtual Result<std::unique_ptr<LiveCapture>, std::string> start_recording(CaptureRequest request) = 0;
  virtual bool dictation_active() const = 0;  // DICTATION_ACTIVE is not zero
  virtual bool meeting_active() const = 0;    // MEETING_ACTIVE is not zero
  virtual bool capture_stalled() const = 0;   // a stop timed out after audio had started
};

// ---- live recognisers ----

// The consumers' thread results are the recognition join's: a segmentation outcome or
// abort, and the streaming session or its load-failure text.
using pipeline_runner::SegmentationResult;
using StreamingResult = pipeline_runner::StreamingConsumerResult;

using FailureReporter = std::function<void(uint8_t cause, std::string message)>;

struct LiveRecognizerRequest {
  std::string model_id;
  std::shared_ptr<rt::Receiver<AudioBlock>> audio;  // the live audio feed
  std::array<uint32_t, 7> segmentation{};           // passed on unchanged to the segmentation consumer
  std::shared_ptr<std::atomic<uint64_t>> progress;
  FailureReporter report;
};

// The ASR lifecycle's parts that dictation control uses. Safe from any thread.
class LiveRecognizer {
 public:
  virtual ~LiveRecognizer() = default;
  virtual std::atomic<bool>& standalone_residency() = 0;
  virtual bool shared_work_in_flight() const = 0;
  // Spawn the consumer threads ("dravo-segmentation", "dravo-nemotron-feed"); the
  // error is the thread-spawn error's text. The streaming consumer gives the
  // residency back when it ends.
  virtual Result<rt::JoinHandle<SegmentationResult>, std::string> spawn_segmentation(LiveRecognizerRequest r) = 0;
  virtual Result<rt::JoinHandle<StreamingResult>, std::string> spawn_streaming(LiveRecognizerRequest r) = 0;
};

}  // namespace dravo::hotkey
