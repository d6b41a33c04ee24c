// The session thread's own state (no other thread touches it) and the steps it runs:
// the start sequence, the run loop, the note drain and the stop sequence with its
// post-stop passes. Internal to the meeting session.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/asr/asr.h"
#include "core/meeting/report/resources.h"
#include "core/meeting/session/session.h"
#include "core/meeting/session/session_thread.h"
#include "core/meeting/session/session_time.h"
#include "core/meeting/session/store_writer.h"
#include "core/meeting/spool/spool.h"
#include "core/meeting/spool/spool_writer.h"
#include "core/meeting/tracks/boundaries.h"
#include "core/meeting/tracks/fan.h"
#include "core/meeting_records/trace_file.h"

namespace dravo::meeting::detail {

inline constexpr std::string_view kTarget = "dravo_core::meeting";

struct TrackSlot {
  SpoolTrack track = SpoolTrack::Microphone;
  std::unique_ptr<EchoStage> echo;           // microphone
  std::unique_ptr<EchoReference> reference;  // system
  std::optional<rt::Sender<FeedOutput>> store_tx;
  std::optional<SpoolWriter> spool_writer;
  std::optional<rt::Sender<FeedInput>> feed_tx;
  std::optional<rt::JoinHandle<AsrFeedReport>> feed;
  std::optional<rt::JoinHandle<BoundaryReport>> boundary;
  std::optional<rt::Receiver<PauseMark>> marks;
  std::vector<FanConsumer> consumers;
  std::optional<rt::Receiver<FanReport>> reports;
  std::optional<rt::Sender<bool>> stop_tx;
  std::shared_ptr<TrackActivity> activity = std::make_shared<TrackActivity>();
  std::shared_ptr<std::atomic<bool>> end_feed = std::make_shared<std::atomic<bool>>(false);
  std::optional<rt::JoinHandle<void>> thread;
  bool feed_gone = false;  // the feed thread ended by itself
  FeedWaitTracker wait;
  TrackAnchors anchors;
  // The capture, opened first thing so that the track keeps its audio from the start
  // (loading the model and starting the workers take a second or more, and a sound
  // server may take as long again to deliver a new stream's first buffer): what the
  // opener gave, with the capture's failure watch and end flag, until the track thread
  // takes it. Its blocks wait in the capture's channel meanwhile.
  std::optional<capture::CaptureResult<TrackOpening>> opening;
  std::optional<capture::CaptureFailureWatch> watch;
  std::shared_ptr<std::atomic<bool>> capture_ended = std::make_shared<std::atomic<bool>>(false);
};

class Session {
 public:
  explicit Session(SessionStartup startup);
  ~Session();

  // The start sequence; false when the meeting could not start (the stop cause says why).
  bool start();
  // Turns until a stop cause is set.
  void run_loop();
  // The stop sequence and the post-stop passes.
  void finish();
  // The report's last fields, `Ended`, the bus closed, the process-wide marks lowered.
  MeetingReport tail();

  void drain_notes();
  void milestone(std::string name);
  uint64_t active_ms() const { return time_.active_ms(clock_->mono_ms()); }

  bool stop_cause_set() const { return stop_cause_.has_value(); }
  const std::optional<MeetingOutcome>& stop_cause() const { return stop_cause_; }

  // One run-loop turn; false once a stop cause is set.
  bool turn();

  // For the tests that drive the loop turn by turn.
  const MeetingReport& report() const { return report_; }
  const rt::Sender<SessionNote>& inbox() const { return inbox_tx_; }
  const TrackSlot& slot(size_t i) const { return slots_[i]; }

 private:
  void publish_phase(MeetingPhase phase) { bus_->publish({SessionEvent::Phase{phase}}); }
  void add_paused(uint64_t d);
  void shift_times(uint64_t d);
  void sleep_accounting(uint64_t now);
  void collect_track_ends();
  void watchdogs(uint64_t now);
  bool command(SessionCommand c);

  void start_speaker_lane();
  void start_store_writer();
  void start_tracks_workers();
  void open_captures();
  void close_captures();
  void open_tracks();
  void spawn_fan(TrackSlot& slot, TrackFan fan, rt::Sender<FanReport> report);

  void track_ends();
  void join_feeds();
  void join_speakers();
  void drain_store_writer();
  void pass(std::string_view name, MeetingPhase phase, void (Session::*body)());
  void repairs_pass();
  void refine_pass();
  void compress_pass();
  void finalize_pass();
  void release_capture();
  void voices_pass();
  SpeakerPassContext speaker_context() const;

  MeetingConfig config_;
  rt::Receiver<SessionCommand> commands_;
  std::shared_ptr<SealLatch> seal_;
  std::shared_ptr<SessionBus> bus_;
  StartClaim claim_;
  bool counted_ = false;  // counted among the live sessions
  std::shared_ptr<SessionClock> clock_;
  std::shared_ptr<resources::ResourceSampler> sampler_;

  SessionTime time_{0};
  uint64_t started_ = 0;
  MeetingFlags flags_;
  std::shared_ptr<std::atomic<uint64_t>> paused_total_ = std::make_shared<std::atomic<uint64_t>>(0);
  // The two tracks' levels, by which the store writer leaves out microphone lines
  // the far side explains.
  std::shared_ptr<FarSideAccount> far_side_ = std::make_shared<FarSideAccount>();
  bool stopped_for_sleep_ = false;

  MeetingReport report_;
  OutcomeRecorder outcomes_;
  std::optional<MeetingOutcome> stop_cause_;
  TrackEnds ends_;

  rt::Sender<SessionNote> inbox_tx_;
  rt::Receiver<SessionNote> inbox_;
  UtteranceIds ids_;
  std::array<TrackSlot, 2> slots_;

  std::shared_ptr<asr::SharedStreamingModel> model_;
  std::optional<Spool> spool_;
  std::optional<TraceFile> asr_trace_;
  std::optional<TraceFile> speaker_trace_;

  std::unique_ptr<SpeakerLane> lane_;
  std::optional<std::string> lane_failure_;
  std::vector<std::pair<SpoolTrack, rt::JoinHandle<SpeakerWorkerReport>>> speaker_workers_;
  std::vector<SpeakerWorkerReport> speaker_reports_;
  std::optional<std::string> lane_reason_;
  RefineResult refine_;
  bool refine_settled_ = false;
  uint8_t settled_count_ = 0;

  std::optional<rt::JoinHandle<void>> writer_;
  std::optional<rt::Sender<FlushRequest>> writer_control_;
  std::optional<rt::Receiver<StoreWriterReport>> writer_reports_;

  std::optional<resources::PhaseMeter> meter_;
  uint64_t gap_counter_ = 0;
  std::vector<RepairSpan> repairs_;
  ConsumerLossCounts losses_;
  std::optional<std::string> salvage_;
  // The store writer refused rows (a full disk), and the stop cause that stood before.
  bool rows_refused_ = false;
  std::optional<MeetingOutcome> cause_before_rows_;
  struct StillWriting {
    SpoolTrack track;
    rt::JoinHandle<void> writer;  // past its finish budget; joined by the compress pass
  };
  std::vector<StillWriting> still_writing_;
  std::vector<AudioTrackRef> at_rest_;
  uint64_t feed_resets_[2] = {0, 0};
  bool lease_handed_on_ = false;
  std::shared_ptr<std::atomic<bool>> lease_back_;  // the engine claim, back from the hand-over check
  bool store_settled_ = false;
};

}  // namespace dravo::meeting::detail
