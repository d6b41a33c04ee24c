// The session thread's preparation and the start sequence: both captures first (their
// blocks wait in each capture's channel, up to kCaptureBacklog, so a track keeps its
// audio from the start while the rest starts), then the meeting row, the spool, the
// trace files, the model, the speaker lane, the store writer, then per track (the
// microphone first) the spool writer, recognition feed, boundary watch, speaker worker
// and last the track threads that take the captures' blocks (the system track's first).
// Only the row, the spool and the model abort a start (stopping the captures); any
// other failure removes one worker or one track.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/asr/lifecycle.h"
#include "core/base/log.h"
#include "core/meeting/filing/filing.h"
#include "core/meeting/session/session_state.h"
#include "core/meeting/session/session_thread.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::meeting::detail {
namespace {

MeetingOutcome interrupted(InterruptReason::Kind kind) {
  return MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{kind}}};
}

}  // namespace

// Takes over the startup parts and fills the report's opening facts; captures and the row wait for
// start(). Members initialise in declaration order, so config_ must stay declared ahead of clock_,
// sampler_ and ids_, and bus_ ahead of outcomes_. Code here reads clock_ and sampler_, which have
// fallbacks, because config_.clock and config_.sampler may be null.
Session::Session(SessionStartup startup)
    : config_(std::move(startup.config)),
      commands_(std::move(startup.commands)),
      seal_(std::move(startup.seal)),
      bus_(std::move(startup.bus)),
      claim_(std::move(startup.claim)),
      clock_(config_.clock ? config_.clock : std::make_shared<SystemClock>()),
      sampler_(config_.sampler ? config_.sampler : std::make_shared<resources::SysinfoSampler>()),
      outcomes_(report_, outcome_publisher(bus_)),
      ids_(config_.meeting_id) {
  auto [tx, rx] = rt::channel<SessionNote>(kSessionInbox);
  inbox_tx_ = std::move(tx);
  inbox_ = std::move(rx);
  // The index is fixed for the whole session: 0 is the microphone, 1 the system track. The echo
  // hand-out, the per-track flags in ends_ and the start order in open_tracks rely on it.
  slots_[0].track = SpoolTrack::Microphone;
  slots_[1].track = SpoolTrack::System;
  report_.meeting_id = config_.meeting_id;
  report_.started_at_unix_ms = config_.started_at_unix_ms;
  report_.started_from = config_.started_from;
  report_.track_count = 2;

  count_live_session(1);
  counted_ = true;
  publish_phase(MeetingPhase::Recording);
  report_.machine = pipeline_runner::detect_machine_info("linux");
  meter_.emplace(resources::PhaseMeter::start(ResourcePhase::Recording, sampler_));
}

Session::~Session() {
  // Whatever the stop sequence did not get to: the subscribers (a thread that failed
  // never published `Ended`, and they would wait on it for ever), the capture mark, the
  // live count and the engine claim (unless a lease keeper holds it now).
  bus_->close();
  release_capture();
  // The claim is released before the flag is cleared with release ordering, so a thread that reads
  // false with acquire ordering also sees the claim given up.
  if (!lease_handed_on_) {
    claim_.release_lease();
    if (lease_back_) lease_back_->store(false, std::memory_order_release);
  }
}

// Adds a named memory reading to the report, stamped with the session's active time. Without a
// meter, or when the meter gives no reading, the milestone is left out.
void Session::milestone(std::string name) {
  if (!meter_) return;
  if (auto mb = meter_->mark()) report_.resource_marks.push_back({std::move(name), active_ms(), *mb});
}

// Runs the start sequence on the session thread. False means stop_cause_ is set and the captures
// are closed; run_session then skips the loop but still finishes and returns a report.
bool Session::start() {
  // This one reading is the zero point for the session time, the trace files' clock and each track
  // thread's start_ms, so their times can be compared.
  started_ = clock_->mono_ms();
  time_ = SessionTime(started_);
  time_.tick(started_);
  open_captures();

  if (config_.asr_lifecycle) {
    // The state lock is held until this block ends, and the unload comes before the meeting's own
    // model is loaded further down. Its result is ignored, so the start goes on either way.
    auto state = config_.asr_lifecycle->lock_state();
    (void)asr::unload_locked(*state, asr::UnloadReason::Released);
  }

  std::optional<std::string> project = config_.project;
  if (project) {
    auto settled = filing::settle_project_name(*config_.store, *project, std::nullopt);
    // The result has two layers: the lookup may fail, or succeed without a name. In both cases the
    // project keeps the name from the config.
    if (settled && *settled) project = **settled;
  }

  MeetingRecord row;
  row.id = config_.meeting_id;
  row.started_at_unix_ms = config_.started_at_unix_ms;
  row.state = MeetingState::recording();
  row.retention = config_.retention;
  // The number beside the text is 0 for an empty context and 1 for a given one.
  row.context = {config_.context, config_.context.empty() ? 0u : 1u};
  row.notes = config_.notes_state;
  row.notes_scope = NotesScope::Full;
  row.filing = {project, {}};
  row.title = config_.title;
  row.invite = config_.invite;
  if (auto inserted = config_.store->insert_meeting(std::move(row)); !inserted) {
    log::error(kTarget, "the meeting row could not be created", {{"error", inserted.error().to_string()}});
    stop_cause_ = interrupted(InterruptReason::Kind::StorageFailed);
    close_captures();
    return false;
  }

  auto spool = Spool::open(config_.store->meetings_dir(), config_.meeting_id);
  if (!spool) {
    log::error(kTarget, "the meeting spool could not be created", {{"error", spool.error().to_string()}});
    stop_cause_ = interrupted(InterruptReason::Kind::StorageFailed);
    close_captures();
    return false;
  }
  spool_.emplace(std::move(*spool));

  const auto folder = config_.store->meetings_dir() / config_.meeting_id;
  // Holds its own copies of the clock pointer and the start time, so it doesn't refer back to the
  // session. With a start at 5000, a reading of 5250 gives 250; a reading of 4990 gives 0, where
  // the unsigned subtraction would wrap to a huge number.
  auto trace_clock = [clock = clock_, started = started_] {
    uint64_t now = clock->mono_ms();
    return now > started ? now - started : 0;
  };
  asr_trace_ = TraceFile::create(folder, kAsrTraceFile, trace_clock);
  speaker_trace_ = TraceFile::create(folder, kSpeakerTraceFile, trace_clock);

  const uint64_t load_from = clock_->mono_ms();
  // Loads on this thread and blocks the start until done; load_ms covers just this call.
  auto model = config_.model->load();
  if (!model) {
    log::error(kTarget, "the meeting model would not load", {{"error", model.error()}});
    stop_cause_ = interrupted(InterruptReason::Kind::AsrUnavailable);
    close_captures();
    return false;
  }
  model_ = std::move(*model);
  const uint64_t load_ms = clock_->mono_ms() - load_from;
  const auto backend = model_->backend_report();
  const std::string model_id = model_->model_id();
  log::info(kTarget, "the meeting ASR session loaded",
            {{"model_id", model_id}, {"backend", backend.label}, {"load_ms", load_ms}});
  report_.placement = asr::ModelPlacement::for_streaming_model(model_id, backend, model_->model_size_mib(), load_ms);
  report_.engine_id = model_id;
  milestone("engine_loaded");

  // The order matters: the store writer takes the lane's span flush, each recognition feed takes a
  // sender made with the store writer, and open_tracks moves the finished consumers, marks and
  // feed senders into the track threads.
  start_speaker_lane();
  start_store_writer();
  start_tracks_workers();
  open_tracks();
  return true;
}

// Without speaker models the lane is left out silently; a lane that fails to open is also recorded
// as an outcome and in lane_failure_. In both cases lane_ stays empty, so the store writer gets no
// span flush and no speaker workers start.
void Session::start_speaker_lane() {
  if (!config_.speaker_models) return;
  auto lane = config_.speaker_models->open(speaker_context());
  if (!lane) {
    log::warn(kTarget, "the meeting's speaker lane is unavailable; every utterance stays provisional",
              {{"error", lane.error()}});
    outcomes_.record(MeetingOutcome{MeetingOutcome::SpeakerUnavailable{lane.error()}});
    lane_failure_ = lane.error();
    return;
  }
  lane_ = std::move(*lane);
}

void Session::start_store_writer() {
  auto [store_tx, store_rx] = rt::channel<FeedOutput>(kFeedOutputQueue);
  // Each slot gets its own copy of the sender. The local one goes when this function returns, so
  // the two feeds end up holding the writer's only input senders.
  for (auto& slot : slots_) slot.store_tx = store_tx;
  auto [control_tx, control_rx] = rt::unbounded_channel<FlushRequest>();
  auto [report_tx, report_rx] = rt::unbounded_channel<StoreWriterReport>();
  StoreWriterSetup setup;
  setup.meeting_id = config_.meeting_id;
  setup.store = utterance_rows_of(config_.store);
  setup.input = std::move(store_rx);
  setup.control = std::move(control_rx);
  setup.report = std::move(report_tx);
  setup.inbox = inbox_tx_;
  if (lane_) setup.spans = lane_->span_flush();
  setup.flush_interval = config_.timings.store_flush_interval;
  setup.bus = bus_;
  setup.far_side = far_side_;
  auto writer = spawn_store_writer(std::move(setup));
  // A failed spawn throws instead of setting a stop cause. The exception leaves run_session, and
  // the session's destructor closes the bus on the way out.
  if (!writer) {
    log::error(kTarget, "the meeting store writer could not be spawned", {{"error", writer.error().to_string()}});
    throw std::runtime_error("the meeting store writer could not be spawned: " + writer.error().to_string());
  }
  writer_.emplace(std::move(*writer));
  writer_control_ = std::move(control_tx);
  writer_reports_ = std::move(report_rx);
}

// Builds each track's consumer list in the order spool, boundary, speaker, and its recognition
// feed beside it. A worker that fails to start is logged and adds no consumer, so the track goes
// on with the others.
void Session::start_tracks_workers() {
  for (auto& slot : slots_) {
    auto [tx, rx] = rt::channel<SpoolInput>(kSpoolQueue);
    auto writer = SpoolWriter::spawn(*spool_, slot.track, std::move(rx));
    if (writer) {
      slot.spool_writer.emplace(std::move(*writer));
      FanConsumer consumer;
      consumer.sink = spool_sink(std::move(tx));
      consumer.name = "spool";
      // Set for the spool alone; the boundary and speaker consumers keep the defaults.
      consumer.loss_notice = consumer.close_when_drained = true;
      slot.consumers.push_back(std::move(consumer));
    } else {
      log::error(kTarget, "the spool writer would not start",
                 {{"track", track_word(slot.track)}, {"error", writer.error().to_string()}});
      outcomes_.record(MeetingOutcome{MeetingOutcome::SpoolFailed{0}});
    }
  }
  for (auto& slot : slots_) {
    auto [tx, rx] = rt::channel<FeedInput>(config_.asr_queue);
    // start_store_writer must have run first, and this loop can run just once per session, since
    // it takes each slot's sender. A missing sender ends the process.
    if (!slot.store_tx) {
      log::error(kTarget, "one store sender per track");
      std::abort();
    }
    auto store_tx = std::move(*slot.store_tx);
    // Moving out of an optional leaves it engaged, so it is reset to show that the sender is gone.
    slot.store_tx.reset();
    AsrFeedSetup setup{slot.track, ids_, config_.normalize, model_, config_.asr, asr_trace_};
    auto feed = spawn_track_asr(std::move(setup), std::move(rx), std::move(store_tx));
    // If the spawn fails, slot.feed_tx stays empty and the track thread later gets no recognition
    // sender, while its other consumers still run.
    if (feed) {
      slot.feed.emplace(std::move(*feed));
      slot.feed_tx = std::move(tx);
    } else {
      log::error(kTarget, "the ASR feed would not start",
                 {{"track", track_word(slot.track)}, {"error", feed.error().to_string()}});
    }
  }
  for (auto& slot : slots_) {
    auto [tx, rx] = rt::channel<StampedChunk>(kBoundaryQueue);
    // The watch sends its pause marks here; the slot keeps the receiving end until open_tracks
    // hands it to the track thread.
    auto [mark_tx, mark_rx] = rt::channel<PauseMark>(kMarkQueue);
    auto watch = spawn_boundary_watch(slot.track, std::move(rx), std::move(mark_tx), config_.boundaries, config_.vad);
    if (watch) {
      slot.boundary.emplace(std::move(*watch));
      slot.marks = std::move(mark_rx);
      FanConsumer consumer;
      consumer.sink = block_sink(std::move(tx));
      consumer.name = "boundary";
      slot.consumers.push_back(std::move(consumer));
    } else {
      log::error(kTarget, "the boundary watch would not start",
                 {{"track", track_word(slot.track)}, {"error", watch.error().to_string()}});
    }
  }
  if (lane_) {
    size_t started = 0;
    for (auto& slot : slots_) {
      auto worker = lane_->spawn_worker(slot.track, speaker_trace_);
      if (worker) {
        FanConsumer consumer;
        consumer.sink = std::move(worker->blocks);
        consumer.name = "speaker";
        slot.consumers.push_back(std::move(consumer));
        speaker_workers_.emplace_back(slot.track, std::move(worker->thread));
        ++started;
      } else {
        log::error(kTarget, "the speaker worker would not start",
                   {{"track", track_word(slot.track)}, {"error", worker.error().to_string()}});
      }
    }
    log::info(kTarget, "the speaker lane started", {{"workers", started}, {"people", lane_->people()}});
  }
  // The factory is called once, because the two halves belong together: the stage goes to the
  // microphone's thread, and the reference that feeds it goes to the system track's.
  EchoPair echo = config_.echo_stage ? config_.echo_stage() : pass_through_echo();
  slots_[0].echo = std::move(echo.stage);
  slots_[1].reference = std::move(echo.reference);
}

void Session::open_captures() {
  for (TrackSlot& slot : slots_) {
    const std::string word(track_word(slot.track));
    // The callback owns a copy of the track's word and of the flag's pointer, so it doesn't depend
    // on the slot. The same flag goes to the TrackSignal below and later to the track thread.
    slot.watch.emplace(nullptr, nullptr, [word, capture_ended = slot.capture_ended](std::string text) {
      log::error(kTarget, "the meeting track failed", {{"track", word}, {"error", text}});
      capture_ended->store(true, std::memory_order_release);
    });
    // A failed opening is kept in the slot and dealt with in open_tracks, so one missing track
    // doesn't stop the row, spool or model from being set up.
    slot.opening.emplace(open_track(*config_.opener, {slot.track, 0, std::nullopt}, TrackSignal(slot.capture_ended),
                                    *slot.watch, *clock_));
  }
}

// A start that went no further than the captures stops them.
void Session::close_captures() {
  for (TrackSlot& slot : slots_) {
    // The outer check asks whether an opening was attempted and is still held here, the inner one
    // whether it succeeded; a failed one has no control to stop.
    if (slot.opening && *slot.opening) (*slot.opening)->control->request_stop();
    slot.opening.reset();
  }
}

// The microphone's track thread starts after the system track's, once the system
// track's first block is on its way to the echo stage (or at most 300 ms later): the
// stage lets the microphone through unchanged until it has seen a reference, and with
// the audio of a slow start to take at once, a microphone thread that began first would
// pass the start of the far side's leak through before the reference came.
void Session::open_tracks() {
  // Holds the microphone's prepared fan and report sender until the system track has had its head
  // start. It stays empty if the microphone didn't open.
  std::optional<std::pair<TrackFan, rt::Sender<FanReport>>> microphone;
  for (size_t i = 0; i < slots_.size(); ++i) {
    TrackSlot& slot = slots_[i];
    TrackFan fan;
    fan.track = slot.track;
    fan.capture_ended = slot.capture_ended;
    const std::string word(track_word(slot.track));
    capture::CaptureFailureWatch watch = *slot.watch;
    auto opening = std::move(*slot.opening);
    slot.opening.reset();
    // The track is given up, and what was prepared for it is dropped, including the senders into
    // its workers' channels. The loop goes on, so the other track still records.
    if (!opening) {
      log::error(kTarget, "the meeting track would not open",
                 {{"track", word}, {"error", opening.error().to_string()}});
      ends_.lost[i] = true;
      ends_.recorded[i] = true;
      slot.echo.reset();
      slot.reference.reset();
      slot.consumers.clear();
      slot.feed_tx.reset();
      slot.marks.reset();
      outcomes_.record(MeetingOutcome{MeetingOutcome::TrackLost{slot.track, active_ms()}});
      continue;
    }
    fan.opening = std::move(*opening);  // the track thread anchors the echo stage to this opening
    auto [stop_tx, stop_rx] = rt::unbounded_channel<bool>();
    auto [report_tx, report_rx] = rt::unbounded_channel<FanReport>();
    fan.stop = std::move(stop_rx);
    fan.notes = inbox_tx_;
    fan.echo = std::move(slot.echo);
    fan.reference = std::move(slot.reference);
    fan.far_side = far_side_;
    if (slot.marks) fan.marks = std::move(*slot.marks);
    slot.marks.reset();
    // Copied, unlike the consumers, which are moved: the session keeps its own sender to the
    // recognition feed.
    fan.asr = slot.feed_tx;
    if (slot.track == SpoolTrack::Microphone) fan.level_tap = config_.mic_tap;
    fan.consumers = std::move(slot.consumers);
    slot.consumers.clear();
    fan.timings = config_.timings;
    fan.opener = config_.opener;
    fan.watch = watch;
    fan.flags = flags_;
    fan.end_feed = slot.end_feed;
    fan.activity = slot.activity;
    fan.paused_total_ms = paused_total_;
    fan.clock = clock_;
    fan.start_ms = started_;
    // The session keeps the sending end of stop and the receiving end of reports; the fan holds
    // the opposite ends.
    slot.stop_tx = std::move(stop_tx);
    slot.reports = std::move(report_rx);
    if (i == 0) microphone.emplace(std::move(fan), std::move(report_tx));
    else spawn_fan(slot, std::move(fan), std::move(report_tx));
  }
  if (!microphone) return;
  // No wait if the system thread never started. Otherwise it polls every millisecond and stops at
  // the first of three events: a sample taken, the thread finished, or the time limit. A first
  // block after 12 ms thus costs the microphone about 12 ms, not 300.
  if (slots_[1].thread)
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
         slots_[1].activity->high_water_sample.load() == 0 && !slots_[1].thread->is_finished() &&
         std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  spawn_fan(slots_[0], std::move(microphone->first), std::move(microphone->second));
}

// The fan is moved into the spawn, so it can't be tried again from here. On failure the stop and
// report ends are dropped and slot.thread stays empty, which also makes open_tracks skip its wait.
void Session::spawn_fan(TrackSlot& slot, TrackFan fan, rt::Sender<FanReport> report) {
  auto thread = spawn_track_fan(std::move(fan), std::move(report));
  if (!thread) {
    log::error(kTarget, "the meeting fan-out would not start",
               {{"track", track_word(slot.track)}, {"error", thread.error().to_string()}});
    slot.stop_tx.reset();
    slot.reports.reset();
    return;
  }
  slot.thread.emplace(std::move(*thread));
}

MeetingReport run_session(SessionStartup startup) {
  // Built before startup is moved from, since it reads startup.seal. Locals are destroyed in
  // reverse order, so the guard outlives the session, also when an exception passes through.
  SealGuard seal(startup.seal);  // opened last, after the session is torn down
  Session session(std::move(startup));
  if (session.start() && !session.stop_cause_set()) session.run_loop();
  session.finish();
  return session.tail();
}

}  // namespace dravo::meeting::detail
