/*
 * Turns the level ticks of the microphone and system tracks into "meeting-levels" events through
 * one polling thread, the pump. A meeting gets its ticks from a wrapper that puts a level tap into
 * each track request before the real opener sees it, while a level test opens both tracks itself
 * and runs until a deadline. The test shares its open tracks with the pump's deadline hook under a
 * mutex. The order at the end matters: the tracks must finish while something still holds the
 * receiving end of their audio channels, so the pump stops last.
 */
#include "app/meeting/levels.h"

#include <cmath>
#include <mutex>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace dravo::app::meeting {

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";
constexpr std::chrono::milliseconds kBusyPoll{5};
// The longer pause follows a round without ticks. The stop flag is read after the pause, so these
// values also bound how long `stop` waits for a sleeping pump.
constexpr std::chrono::milliseconds kIdlePoll{20};

// JSON has no infinity or NaN, and a decibel level can be minus infinity when there is no signal;
// such values are written as null.
void write_number(json::Writer& w, double d) {
  if (std::isfinite(d)) w.value(d);
  else w.null();
}

capture::TrackKind capture_kind(MeetingTrack track) {
  return track == MeetingTrack::System ? capture::TrackKind::System : capture::TrackKind::Microphone;
}

// One tap's memory across rounds.
struct TapState {
  MeetingTrack track;
  LevelTapReceiver rx;
  // Key of the device last seen on this track; unset until the first key is known.
  std::optional<std::string> device;
  // Stays true after the first good or loud tick, until the track moves to another device.
  bool heard = false;
};

// Runs until the stop flag is set or the deadline passes. It owns the spec, so the tap receivers
// close when it returns. `spec.clock` must be set, as it is used without a check.
void pump_loop(LevelPumpSpec spec, std::shared_ptr<std::atomic<bool>> stop) {
  if (stop->load()) return;
  std::vector<TapState> taps;
  for (auto& [track, rx] : spec.taps) taps.push_back(TapState{track, std::move(rx), std::nullopt, false});
  std::vector<MeetingTrack> sent;
  const Clock& clock = *spec.clock;
  for (;;) {
    if (spec.deadline && clock.now() >= *spec.deadline) {
      // The hook gets the drains by reference so that it can move them out; those left here close
      // with the pump, while tracks may still be sending.
      if (spec.on_deadline) spec.on_deadline(spec.drains);
      break;
    }
    bool took = false;
    for (auto& tap : taps) {
      // Takes every tick that has queued up, and each one becomes an event of its own.
      while (auto tick = tap.rx.try_recv()) {
        took = true;
        LevelState state = classify_level(tap.track, *tick);
        if (spec.device_key) {
          if (auto key = spec.device_key(tap.track)) {
            // Another device has to be heard afresh. This comes before the tick is judged, so a
            // good first tick from the new device sets `heard` again at once. A missing key
            // changes nothing, and the first known key resets nothing.
            if (tap.device && *tap.device != *key) tap.heard = false;
            tap.device = std::move(*key);
          }
        }
        if (state == LevelState::Good || state == LevelState::Loud) tap.heard = true;
        emit_levels(spec.sink, LevelView{tap.track, true, tick->peak_dbfs, tick->rms_dbfs, state == LevelState::Silent,
                                         state, tap.heard, zone_low_dbfs(tap.track)});
        if (std::find(sent.begin(), sent.end(), tap.track) == sent.end()) sent.push_back(tap.track);
      }
    }
    // The audio itself is not used. It is read and dropped so that the chunks do not pile up in
    // the channels.
    for (auto& drain : spec.drains)
      while (drain.try_recv()) {
      }
    auto pause = took ? kBusyPoll : kIdlePoll;
    clock.sleep_for(pause);
    if (stop->load()) break;
  }
  // Both ways out of the loop come through here. Each track that has sent a level gets a last
  // inactive view, so its meter does not stay at the last tick.
  for (MeetingTrack track : sent)
    emit_levels(spec.sink, LevelView{track, false, 0, 0, true, LevelState::Silent, false, zone_low_dbfs(track)});
}

}  // namespace

std::string_view track_payload_name(MeetingTrack track) {
  return track == MeetingTrack::System ? "loopback" : "microphone";
}

std::string_view level_state_name(LevelState state) {
  switch (state) {
    case LevelState::Silent: return "silent";
    case LevelState::Quiet: return "quiet";
    case LevelState::Good: return "good";
    case LevelState::Loud: return "loud";
  }
  // Reached only by a value outside the enumeration.
  return "silent";
}

// The silent flag wins over the numbers. The microphone is judged by its peak and is never loud:
// -35.0 is good, -35.1 quiet. The system track is judged by its RMS: -45.0 to -3.0 is good, and
// anything above is loud.
LevelState classify_level(MeetingTrack track, const capture::LevelTick& tick) {
  if (tick.is_silent) return LevelState::Silent;
  if (track == MeetingTrack::Microphone) return tick.peak_dbfs < -35.0 ? LevelState::Quiet : LevelState::Good;
  if (tick.rms_dbfs < -45.0) return LevelState::Quiet;
  return tick.rms_dbfs <= -3.0 ? LevelState::Good : LevelState::Loud;
}

// This value only travels in the payload. `classify_level` has thresholds of its own, so a change
// here does not move the states.
double zone_low_dbfs(MeetingTrack track) { return track == MeetingTrack::System ? -30.0 : -35.0; }

std::string level_view_json(const LevelView& v) {
  json::Writer w;
  w.begin_object();
  w.key("track").value(track_payload_name(v.track));
  w.key("active").value(v.active);
  w.key("peakDbfs");
  write_number(w, v.peak_dbfs);
  w.key("rmsDbfs");
  write_number(w, v.rms_dbfs);
  w.key("isSilent").value(v.is_silent);
  w.key("state").value(level_state_name(v.state));
  w.key("heard").value(v.heard);
  w.key("zoneLowDbfs");
  write_number(w, v.zone_low_dbfs);
  w.end_object();
  return w.text();
}

// A failed send is logged and dropped, so the pump carries on with the next tick.
void emit_levels(const EventSink& sink, const LevelView& view) {
  if (!sink) return;
  auto sent = sink("meeting-levels", level_view_json(view));
  if (!sent)
    log::warn(kTarget, "failed to emit a meeting level tick", {{"event", "meeting-levels"}, {"err", sent.error()}});
}

std::optional<LevelTapSender> TrackLevelTaps::for_kind(MeetingTrack track) const {
  const auto& tap = track == MeetingTrack::System ? system : microphone;
  if (!tap) return std::nullopt;
  return *tap;
}

// The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc". A missing name counts as empty.
std::string opened_device(const capture::ResolvedInput& input) {
  std::string key = input.name.value_or("");
  key += '\x1f';
  key += input.key;
  return key;
}

TappedTrackOpener::TappedTrackOpener(TrackLevelTaps taps, std::shared_ptr<dravo::meeting::TrackOpener> inner)
    : taps_(std::move(taps)), inner_(std::move(inner)) {}

capture::CaptureResult<std::unique_ptr<capture::TrackControl>> TappedTrackOpener::open(
    dravo::meeting::TrackRequest request, capture::Sender<capture::StampedChunk> chunks,
    dravo::meeting::TrackSignal ended, capture::CaptureFailureWatch watch) {
  // Replaces whatever tap the request carried, clearing it when this track has none. Any track
  // other than the system one gets the microphone's tap.
  request.level_tap = taps_.for_kind(request.track == dravo::meeting::SpoolTrack::System ? MeetingTrack::System
                                                                                         : MeetingTrack::Microphone);
  return inner_->open(std::move(request), std::move(chunks), std::move(ended), std::move(watch));
}

// The flag is shared with the thread rather than held in the pump, so the pump can be moved while
// the thread runs. If the thread cannot start, the pump comes back without one and `stop` has
// nothing to join.
LevelPump LevelPump::start(LevelPumpSpec spec) {
  LevelPump pump;
  pump.stop_ = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_thread("dravo-meeting-levels", [spec = std::move(spec), stop = pump.stop_]() mutable {
    pump_loop(std::move(spec), stop);
  });
  if (thread) pump.thread_.emplace(std::move(*thread));
  return pump;
}

// A moved-from optional still holds a value, so `exchange` is needed to empty it; otherwise the
// old pump's destructor would try to join a handle it no longer owns.
LevelPump::LevelPump(LevelPump&& other) noexcept
    : stop_(std::move(other.stop_)), thread_(std::exchange(other.thread_, std::nullopt)) {}

LevelPump& LevelPump::operator=(LevelPump&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

LevelPump::~LevelPump() { stop(); }

// The flag is set before the join, or the join would not end. Resetting the handle lets a second
// call pass. The sink and the hooks run on the pump's thread and must not call this, since the
// thread would wait for itself.
void LevelPump::stop() {
  if (stop_) stop_->store(true);
  if (thread_) {
    (void)thread_->join();
    thread_.reset();
  }
}

TrackStarter capture_track_starter() {
  return [](capture::TrackSpec spec, capture::TrackSelection selection, capture::Sender<capture::StampedChunk> chunks,
            capture::CaptureFailureWatch watch) -> capture::CaptureResult<std::unique_ptr<capture::TrackControl>> {
    auto handle = capture::start_track(
        std::move(spec), std::move(selection), std::move(chunks), [] {}, std::move(watch));
    if (!handle) return Err(std::move(handle.error()));
    return std::unique_ptr<capture::TrackControl>(std::move(*handle));
  };
}

// How long a stopping test waits for each track to end before it lets the track go.
constexpr std::chrono::seconds kLevelTrackStopWait{2};

// The test's tracks, shared with the pump's deadline hook.
struct LevelTest::Tracks {
  // Guards both lists: `stop` and `open_tracks` run on the caller's side, the deadline hook on the
  // pump's thread.
  std::mutex mu;
  std::vector<std::unique_ptr<capture::TrackControl>> open;
  std::vector<capture::Receiver<capture::StampedChunk>> stopped_drains;
  // At the deadline: the tracks stop while their channels stay open.
  void stop_at_deadline(std::vector<capture::Receiver<capture::StampedChunk>>& drains) {
    std::lock_guard lock(mu);
    // This only asks the tracks to stop. They stay in `open`, and `LevelTest::stop` waits for them
    // later.
    for (auto& t : open) t->request_stop();
    stopped_drains = std::move(drains);
  }
};

// Opens both tracks on the calling thread, then starts the pump. A track that cannot open is
// logged and skipped, and the test runs on with the other.
LevelTest LevelTest::start(LevelTestSpec spec) {
  LevelTest test;
  test.tracks_ = std::make_shared<Tracks>();
  auto [mic_tx, mic_rx] = capture::make_channel<capture::LevelTick>(kLevelTapTicks);
  auto [sys_tx, sys_rx] = capture::make_channel<capture::LevelTick>(kLevelTapTicks);
  auto mic_slot = std::make_shared<capture::ResolvedInputSlot>();
  auto sys_slot = std::make_shared<capture::ResolvedInputSlot>();
  auto [mic_out, mic_drain] = capture::make_channel<capture::StampedChunk>();
  auto [sys_out, sys_drain] = capture::make_channel<capture::StampedChunk>();

  struct Opening {
    MeetingTrack track;
    LevelTapSender tap;
    std::shared_ptr<capture::ResolvedInputSlot> slot;
    capture::Sender<capture::StampedChunk> out;
    capture::DeviceOrder order;
  };
  Opening openings[] = {{MeetingTrack::Microphone, std::move(mic_tx), mic_slot, std::move(mic_out), spec.input_order},
                        {MeetingTrack::System, std::move(sys_tx), sys_slot, std::move(sys_out), spec.output_order}};
  for (auto& o : openings) {
    capture::TrackSpec track_spec;
    track_spec.level_tap = std::move(o.tap);
    track_spec.kind = capture_kind(o.track);
    capture::TrackSelection selection;
    selection.kind = track_spec.kind;
    selection.resolved = o.slot;
    selection.order = std::move(o.order);
    capture::CaptureFailureWatch watch(std::make_shared<std::atomic<uint64_t>>(0),
                                       std::make_shared<std::atomic<bool>>(false), [](std::string) {});
    auto opened = spec.start_track(std::move(track_spec), std::move(selection), std::move(o.out), std::move(watch));
    if (!opened) {
      log::warn(kTarget, "a level test could not open its track",
                {{"track", track_payload_name(o.track)}, {"err", opened.error().to_string()}});
      continue;
    }
    test.tracks_->open.push_back(std::move(*opened));
  }

  LevelPumpSpec pump;
  pump.sink = std::move(spec.sink);
  pump.taps.emplace_back(MeetingTrack::Microphone, std::move(mic_rx));
  pump.taps.emplace_back(MeetingTrack::System, std::move(sys_rx));
  pump.drains.push_back(std::move(mic_drain));
  pump.drains.push_back(std::move(sys_drain));
  // Counted after the tracks have opened, so a slow device does not shorten the test. The clock is
  // read here, before it is moved into the pump below.
  pump.deadline = spec.clock->now() + kLevelTestLength;
  // The slots are asked again at each tick, so a change of device during the test is noticed. An
  // empty slot gives no key.
  pump.device_key = [mic_slot, sys_slot](MeetingTrack track) -> std::optional<std::string> {
    auto input = (track == MeetingTrack::System ? sys_slot : mic_slot)->get();
    if (!input) return std::nullopt;
    return opened_device(*input);
  };
  pump.on_deadline = [tracks = test.tracks_](std::vector<capture::Receiver<capture::StampedChunk>>& drains) {
    tracks->stop_at_deadline(drains);
  };
  pump.clock = std::move(spec.clock);
  test.pump_ = LevelPump::start(std::move(pump));
  return test;
}

// The lists are swapped out under the lock, but the waiting happens outside it: `finish` may take
// up to two seconds a track, and the pump needs the same lock at its deadline. After the deadline,
// `drains` holds the channels open until the tracks are done. A second call finds both lists
// empty.
void LevelTest::stop() {
  if (tracks_) {
    std::vector<std::unique_ptr<capture::TrackControl>> released;
    std::vector<capture::Receiver<capture::StampedChunk>> drains;
    {
      std::lock_guard lock(tracks_->mu);
      for (auto& t : tracks_->open) t->request_stop();
      released.swap(tracks_->open);
      drains.swap(tracks_->stopped_drains);
    }
    // Each track hands its last chunk over while the pump still reads its channel; a
    // track stopped just after it opened would otherwise find the channel gone.
    for (auto& t : released) (void)t->finish(kLevelTrackStopWait);
  }
  pump_.stop();
}

// Tracks stopped at the deadline still count until `stop` is called.
size_t LevelTest::open_tracks() const {
  if (!tracks_) return 0;
  std::lock_guard lock(tracks_->mu);
  return tracks_->open.size();
}

}  // namespace dravo::app::meeting
