// Meeting track capture: `start_track` opens one track (the microphone, or the system
// audio recorded from an output device's monitor) on its own capture thread
// "dravo-track-capture" with a worker "dravo-track-worker", and returns at once with a
// TrackHandle. The track's audio goes straight from the worker to the consumer channel;
// the handle only stops the track and collects its one result.
//
// `request_stop` may be called from any thread, any number of times, and never blocks.
// `finish` is called once and blocks for at most its time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "core/capture/capture.h"
#include "core/capture/channel.h"
#include "core/capture/device_choice.h"
#include "core/capture/track_worker.h"
#include "core/capture/worker.h"

namespace dravo::capture {

enum class TrackKind : uint8_t { Microphone = 0, System = 1 };

struct TrackSpec {
  std::optional<Sender<LevelTick>> level_tap;  // live levels of the raw audio
  uint64_t origin = 0;                         // 16 kHz position where the timeline begins
  TrackKind kind = TrackKind::Microphone;
};

struct TrackSelection {
  TrackKind kind = TrackKind::Microphone;
  std::shared_ptr<ResolvedInputSlot> resolved = std::make_shared<ResolvedInputSlot>();
  DeviceOrder order;  // the input order for the microphone, the output order for system audio
};

// How the meeting session controls an open track.
class TrackControl {
 public:
  virtual ~TrackControl() = default;
  // Asks the track to stop at once.
  virtual void request_stop() = 0;
  // Waits up to `timeout` for the track's result; call once, after which the control
  // is spent. Past the time-out the capture thread is detached (StopTimeout).
  virtual CaptureResult<TrackReport> finish(std::chrono::nanoseconds timeout) = 0;
};

class TrackHandle : public TrackControl {
 public:
  struct Shared;
  TrackHandle(Sender<StopTail> stop, Receiver<CaptureResult<TrackReport>> result, std::thread thread,
              std::shared_ptr<worker::CaptureOpen> open, std::shared_ptr<Shared> shared);
  ~TrackHandle() override;
  TrackHandle(TrackHandle&&) = default;

  void request_stop() override;
  CaptureResult<TrackReport> finish(std::chrono::nanoseconds timeout) override;
  const std::shared_ptr<worker::CaptureOpen>& open() const { return open_; }

 private:
  Sender<StopTail> stop_;
  Receiver<CaptureResult<TrackReport>> result_;
  std::thread thread_;
  std::shared_ptr<worker::CaptureOpen> open_;
  std::shared_ptr<Shared> shared_;
};

CaptureResult<std::unique_ptr<TrackHandle>> start_track(TrackSpec spec, TrackSelection selection,
                                                        Sender<StampedChunk> consumer,
                                                        DeviceLostCallback on_device_lost, CaptureFailureWatch watch);

// "microphone"/"loopback" (device resolution logs) and "mic"/"system" (first buffer).
std::string_view track_resolution_name(TrackKind kind);
std::string_view track_short_name(TrackKind kind);

// A readable rendering of a device choice for logs.
std::string describe_choice(const OrderChoice& choice);

}  // namespace dravo::capture
