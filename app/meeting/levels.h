// The level meters of the two meeting tracks: taps that copy a capture track's level
// ticks into small bounded channels (`TrackLevelTaps`, `TappedTrackOpener`), the pump
// thread "dravo-meeting-levels" that classifies them and sends "meeting-levels" events
// (`LevelPump`), and the level test run while nothing records (`LevelTest`).
//
// The pump is the only reader of its taps and drains; it never blocks on them. Stopping
// a pump waits for its thread, which first sends one inactive event per track it
// reported. `TappedTrackOpener` is safe for concurrent use (the slots have their locks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/join_handle.h"
#include "core/base/result.h"
#include "core/capture/channel.h"
#include "core/capture/track_source.h"
#include "core/capture/worker.h"
#include "core/meeting/base/session_types.h"

namespace dravo::app::meeting {

enum class MeetingTrack : uint8_t { Microphone = 0, System = 1 };

// "microphone" or "loopback".
std::string_view track_payload_name(MeetingTrack track);

enum class LevelState : uint8_t { Silent, Quiet, Good, Loud };
std::string_view level_state_name(LevelState state);

// Silent when the track says so; the microphone by its peak (quiet below -35 dBFS),
// the system audio by its RMS (quiet below -45, loud above -3). The microphone is never loud.
LevelState classify_level(MeetingTrack track, const capture::LevelTick& tick);

// The low edge of the meter's good zone: -35 dBFS for the microphone, -30 for the system audio.
double zone_low_dbfs(MeetingTrack track);

// One "meeting-levels" payload.
struct LevelView {
  MeetingTrack track = MeetingTrack::Microphone;
  bool active = false;
  double peak_dbfs = 0;
  double rms_dbfs = 0;
  bool is_silent = true;
  LevelState state = LevelState::Silent;
  bool heard = false;
  double zone_low_dbfs = 0;
  bool operator==(const LevelView&) const = default;
};
// Keys "track", "active", "peakDbfs", "rmsDbfs", "isSilent", "state", "heard",
// "zoneLowDbfs"; a number that is not finite is written as null.
std::string level_view_json(const LevelView& view);

// Where meeting events go: the shell's broadcast emit (every web view and the
// application's own listeners). Must be callable from any thread.
using EventSink = std::function<Status<std::string>(std::string_view event, std::string payload_json)>;

// Sends one "meeting-levels"; a failure is logged ("failed to emit a meeting level tick") and dropped.
void emit_levels(const EventSink& sink, const LevelView& view);

inline constexpr size_t kLevelTapTicks = 8;

using LevelTapSender = capture::Sender<capture::LevelTick>;
using LevelTapReceiver = capture::Receiver<capture::LevelTick>;

// The sending ends of the two taps, each optional.
struct TrackLevelTaps {
  std::optional<LevelTapSender> microphone;
  std::optional<LevelTapSender> system;
  // A new sending end of that kind's tap; none when that tap is absent.
  std::optional<LevelTapSender> for_kind(MeetingTrack track) const;
};

// The device key of an opened device: its name, U+001F, then its id (empty when none).
std::string opened_device(const capture::ResolvedInput& input);

// Opens meeting tracks through the engine's opener with this meeting's level taps.
class TappedTrackOpener : public dravo::meeting::TrackOpener {
 public:
  TappedTrackOpener(TrackLevelTaps taps, std::shared_ptr<dravo::meeting::TrackOpener> inner);

  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(dravo::meeting::TrackRequest request,
                                                                      capture::Sender<capture::StampedChunk> chunks,
                                                                      dravo::meeting::TrackSignal ended,
                                                                      capture::CaptureFailureWatch watch) override;
  std::optional<capture::ResolvedInput> resolved_input() const override { return inner_->resolved_input(); }
  std::optional<capture::ResolvedInput> resolved_output() const override { return inner_->resolved_output(); }

 private:
  TrackLevelTaps taps_;
  std::shared_ptr<dravo::meeting::TrackOpener> inner_;
};

struct LevelPumpSpec {
  EventSink sink;
  std::vector<std::pair<MeetingTrack, LevelTapReceiver>> taps;
  std::vector<capture::Receiver<capture::StampedChunk>> drains;  // emptied on every round, contents dropped
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<std::optional<std::string>(MeetingTrack)> device_key;  // empty: no key
  // Runs on the pump thread when the deadline ended it (before the inactive events). It
  // may take the drains: the tracks behind them then keep their open channel while they
  // stop, rather than finding it closed.
  std::function<void(std::vector<capture::Receiver<capture::StampedChunk>>& drains)> on_deadline;
  std::shared_ptr<const Clock> clock = Clock::system_shared();  // tests drive it without waiting
};

class LevelPump {
 public:
  // Starts "dravo-meeting-levels". A thread that cannot start leaves a pump that sends nothing.
  static LevelPump start(LevelPumpSpec spec);

  LevelPump() = default;
  LevelPump(LevelPump&& other) noexcept;
  LevelPump& operator=(LevelPump&& other) noexcept;
  // Dropping a running pump stops it.
  ~LevelPump();

  // Sets the stop flag and waits for the thread (its failure is swallowed). Idempotent.
  void stop();
  bool running() const { return thread_.has_value(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<rt::JoinHandle<void>> thread_;
};

// Starts one capture track; the product's is `capture::start_track`.
using TrackStarter = std::function<capture::CaptureResult<std::unique_ptr<capture::TrackControl>>(
    capture::TrackSpec, capture::TrackSelection, capture::Sender<capture::StampedChunk>, capture::CaptureFailureWatch)>;
TrackStarter capture_track_starter();

inline constexpr std::chrono::seconds kLevelTestLength{120};

struct LevelTestSpec {
  EventSink sink;
  capture::DeviceOrder input_order;
  capture::DeviceOrder output_order;
  TrackStarter start_track = capture_track_starter();
  std::shared_ptr<const Clock> clock = Clock::system_shared();
};

// A level test: both tracks open (those that could), their levels pumped for 120 s.
// At the deadline the pump ends and the tracks are asked to stop, so the microphone does
// not stay open with nobody reading; the test itself, with the tracks' audio channels
// (nothing more arrives on them once the tracks stop), stays until `stop`.
class LevelTest {
 public:
  static LevelTest start(LevelTestSpec spec);

  LevelTest() = default;
  LevelTest(LevelTest&&) = default;
  LevelTest& operator=(LevelTest&&) = default;
  ~LevelTest() { stop(); }

  // Asks each track to stop, releases them without waiting, then stops the pump. Idempotent.
  void stop();
  size_t open_tracks() const;

 private:
  struct Tracks;
  std::shared_ptr<Tracks> tracks_;
  LevelPump pump_;
};

}  // namespace dravo::app::meeting
