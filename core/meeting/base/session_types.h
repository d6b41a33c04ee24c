// What a meeting's tracks share with their session: the session's clocks, its timing
// settings, the notes the track threads send to the session thread, and the opener of
// capture tracks (`TrackOpener`, with `CaptureTrackOpener` over real capture).
//
// `SystemClock` and `CaptureTrackOpener` are safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "core/capture/track_source.h"
#include "core/meeting/base/track_types.h"

namespace dravo::meeting {

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  // Wall-clock milliseconds since the Unix epoch (0 before it).
  virtual uint64_t host_ms() const = 0;
  // Monotonic milliseconds: the clock of every duration of a meeting.
  virtual uint64_t mono_ms() const = 0;
};

// The session's readings of a clock (the system's by default): monotonic time counts
// from the making; sleep does not count.
class SystemClock : public SessionClock {
 public:
  explicit SystemClock(const dravo::Clock& clock = dravo::Clock::system()) : clock_(&clock), made_(clock.now()) {}
  uint64_t host_ms() const override;
  uint64_t mono_ms() const override;

 private:
  const dravo::Clock* clock_;
  dravo::Clock::time_point made_;
};

struct SessionTimings {
  using ms = std::chrono::milliseconds;
  ms duration_cap = std::chrono::hours(4);
  ms ending_soon_lead = std::chrono::minutes(5);
  ms reopen_delay = std::chrono::seconds(2);
  ms fan_out_join = std::chrono::seconds(5);
  ms asr_drain_limit = std::chrono::seconds(15);
  ms boundary_join = std::chrono::seconds(2);
  ms speaker_join_budget = std::chrono::seconds(2);
  ms seal_drain = std::chrono::seconds(1);
  ms sleep_park = std::chrono::seconds(60);
  ms store_drain = std::chrono::seconds(10);
  ms store_flush_interval = std::chrono::seconds(1);
  ms tick = ms(250);
  ms poll_interval = ms(25);
  ms asr_watchdog = std::chrono::seconds(120);
  ms silence_window = std::chrono::seconds(30);
  ms silence_grace = std::chrono::seconds(60);
};

// A message on the session inbox.
struct SessionNote {
  struct Gaps {
    SpoolTrack track = SpoolTrack::Microphone;
    std::vector<GapEvent> gaps;
  };
  struct SpoolLost {
    uint64_t active_ms = 0;
  };
  struct ConsumerLoss {
    SpoolTrack track = SpoolTrack::Microphone;
    uint64_t samples = 0;
  };
  struct SpeakerReady {};
  struct SalvageTranscript {
    std::string text;
  };
  std::variant<Gaps, SpoolLost, ConsumerLoss, RepairSpan, SpeakerReady, SalvageTranscript> note;
};

inline constexpr size_t kSessionInbox = 256;

// The track and the sample at which it starts (0 at the start of a meeting).
struct TrackRequest {
  SpoolTrack track = SpoolTrack::Microphone;
  uint64_t start_sample = 0;
  std::optional<capture::Sender<capture::LevelTick>> level_tap;  // live levels, when the opener taps them
};

// Raised by the capture when it ends; copies share the flag.
class TrackSignal {
 public:
  explicit TrackSignal(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  void raise() const { flag_->store(true, std::memory_order_release); }
  bool raised() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class TrackOpener {
 public:
  virtual ~TrackOpener() = default;
  virtual capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(
      TrackRequest request, capture::Sender<capture::StampedChunk> chunks, TrackSignal ended,
      capture::CaptureFailureWatch watch) = 0;
  virtual std::optional<capture::ResolvedInput> resolved_input() const = 0;
  virtual std::optional<capture::ResolvedInput> resolved_output() const = 0;
};

inline capture::TrackKind capture_kind(SpoolTrack t) {
  return t == SpoolTrack::System ? capture::TrackKind::System : capture::TrackKind::Microphone;
}

class CaptureTrackOpener : public TrackOpener {
 public:
  CaptureTrackOpener(capture::DeviceOrder input_order, capture::DeviceOrder output_order);

  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(TrackRequest request,
                                                                      capture::Sender<capture::StampedChunk> chunks,
                                                                      TrackSignal ended,
                                                                      capture::CaptureFailureWatch watch) override;
  std::optional<capture::ResolvedInput> resolved_input() const override { return input_slot_->get(); }
  std::optional<capture::ResolvedInput> resolved_output() const override { return output_slot_->get(); }

 private:
  capture::DeviceOrder input_order_;
  capture::DeviceOrder output_order_;
  std::shared_ptr<capture::ResolvedInputSlot> input_slot_ = std::make_shared<capture::ResolvedInputSlot>();
  std::shared_ptr<capture::ResolvedInputSlot> output_slot_ = std::make_shared<capture::ResolvedInputSlot>();
};

}  // namespace dravo::meeting
