// The track thread of one meeting track ("dravo-meeting-track-mic", "-system"): it owns
// everything between the capture and the track's consumers. It receives the capture's
// blocks, passes the microphone's through the echo stage (and hands the system track's
// to it as reference), stamps every block on the track's one host time base, copies it
// to the spool writer, the boundary watch and the speaker worker, feeds the recognition
// feed through a small backlog, forwards pause marks, handles pauses, capture losses,
// the end of the capture and one reopen, and sends one `FanReport` when it ends.
//
// It never waits on a consumer: a consumer that cannot take a block at once loses it and
// counts it. `TrackActivity` and the flags are shared with the session (atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/channel.h"
#include "core/base/join_handle.h"
#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/base/session_types.h"
#include "core/meeting/base/track_types.h"
#include "core/meeting/echo/echo_stage.h"
#include "core/meeting/echo/far_side.h"
#include "core/meeting/spool/spool_writer.h"

namespace dravo::meeting {

inline constexpr size_t kCaptureQueue = 4096;
// A capture's blocks wait for its track thread in a channel bounded by the audio they
// hold, not by their count (a device's buffers may be 3 ms or 2 s long): the capture
// opens first thing in a meeting and runs while the model loads, so the bound keeps a
// slow first load's worth, 60 s. Past it the capture's worker waits, its ring drops what
// the device delivers meanwhile, and that range is filled as a capture loss.
inline constexpr size_t kCaptureBacklog = 60 * 16'000;
// A backlog of blocks reaches the consumers joined into blocks of up to 100 ms, so that
// their queues, counted in blocks, take a minute of early audio without a drop.
inline constexpr size_t kJoinedBlock = 1'600;
inline constexpr size_t kSpeakerQueue = 4096;

// The meeting's pauses on the session's monotonic clock, each from the press to the
// resume. A track's thread reaches a block a moment after its audio was recorded, so it
// tells paused audio by when that audio was recorded, not by the flag it finds then.
class PauseSpans {
 public:
  void begin(uint64_t mono_ms);
  void end(uint64_t mono_ms);
  // The pauses overlapping [from_ms, to_ms), oldest first; an open one ends at UINT64_MAX.
  std::vector<Range> overlapping(uint64_t from_ms, uint64_t to_ms) const;

 private:
  mutable std::mutex mu_;
  std::vector<Range> spans_;
};

// Meeting-wide flags set by the session; `end_feed` is per track.
struct MeetingFlags {
  std::shared_ptr<std::atomic<bool>> cut_off = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PauseSpans> pauses = std::make_shared<PauseSpans>();
};

// Per-track figures the session reads at any time; 0 means not yet.
struct TrackActivity {
  std::atomic<uint64_t> first_system_audio_ms{0};
  std::atomic<uint64_t> last_system_sound_ms{0};
  std::atomic<uint64_t> last_microphone_speech_ms{0};
  std::atomic<uint64_t> high_water_sample{0};
  std::atomic<uint64_t> last_asr_delivery_ms{0};
  std::atomic<uint64_t> asr_audio_dropped{0};
  std::atomic<uint64_t> asr_marks_dropped{0};
};

// One consumer's channel as the fan sees it: a send that never waits.
class ConsumerSink {
 public:
  virtual ~ConsumerSink() = default;
  virtual Offer send(const StampedChunk& block) = 0;
  // Audio withheld while paused; only the spool takes it.
  virtual Offer send_paused(Range) { return Offer::Taken; }
};
std::unique_ptr<ConsumerSink> block_sink(rt::Sender<StampedChunk> tx);
std::unique_ptr<ConsumerSink> spool_sink(rt::Sender<SpoolInput> tx);

struct FanConsumer {
  std::unique_ptr<ConsumerSink> sink;  // none once the consumer is gone
  std::string_view name;               // "spool", "boundary" or "speaker"
  bool loss_notice = false;            // the spool: its loss is told to the session once
  bool close_when_drained = false;     // the spool: closed once the capture is drained after a stop
  std::shared_ptr<std::atomic<uint64_t>> drops = std::make_shared<std::atomic<uint64_t>>(0);
};

struct FanReport {
  std::optional<EchoStageTrace> echo;
  std::optional<CaptureStageCost> capture_cost;
  std::vector<std::pair<std::string, uint64_t>> tap_drops;
  uint64_t asr_dropped = 0;
  uint64_t asr_marks_dropped = 0;
  bool lost = false;
};

// An open capture: its control, its block channel and the clock readings taken as it
// opened, which every block's host time counts from.
struct TrackOpening {
  std::unique_ptr<capture::TrackControl> control;
  capture::Receiver<capture::StampedChunk> chunks;
  uint64_t host_ms = 0;
  uint64_t mono_ms = 0;
};

// Opens a capture track through the opener on a fresh block channel.
capture::CaptureResult<TrackOpening> open_track(TrackOpener& opener, TrackRequest request, TrackSignal ended,
                                                capture::CaptureFailureWatch watch, const SessionClock& clock);

using LevelTap = std::function<void(std::span<const float>)>;

// Everything the track thread owns, built by the start sequence.
struct TrackFan {
  SpoolTrack track = SpoolTrack::Microphone;
  TrackOpening opening;
  rt::Receiver<bool> stop;  // each message asks the capture to stop
  rt::Sender<SessionNote> notes;
  std::unique_ptr<EchoStage> echo;           // microphone only
  std::unique_ptr<EchoReference> reference;  // system only
  std::shared_ptr<FarSideAccount> far_side;  // both tracks add their levels; may be none
  rt::Receiver<PauseMark> marks;
  std::optional<rt::Sender<FeedInput>> asr;
  LevelTap level_tap;  // microphone only; may be empty
  std::vector<FanConsumer> consumers;
  SessionTimings timings;
  std::shared_ptr<TrackOpener> opener;
  std::shared_ptr<std::atomic<bool>> capture_ended = std::make_shared<std::atomic<bool>>(false);
  std::optional<capture::CaptureFailureWatch> watch;
  MeetingFlags flags;
  std::shared_ptr<std::atomic<bool>> end_feed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TrackActivity> activity = std::make_shared<TrackActivity>();
  std::shared_ptr<std::atomic<uint64_t>> paused_total_ms = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<SessionClock> clock;
  uint64_t start_ms = 0;  // the session's monotonic start
};

// The thread's whole work on the calling thread.
void run_track_fan(TrackFan fan, const rt::Sender<FanReport>& report);

Result<rt::JoinHandle<void>, Error> spawn_track_fan(TrackFan fan, rt::Sender<FanReport> report);

// "audio 16000..17600 paused 0..160 dropped 160..320": the undelivered-input log form.
std::string describe_undelivered(const std::deque<FeedInput>& items);

}  // namespace dravo::meeting
