/*
 * Drives whole meetings through MeetingSession::start and stop against the doubles of a
 * SessionRig, then compares four views of the result: the events on the bus, the returned report,
 * the stored row and the captured log lines. Most tests set the doubles and timings before start,
 * because start takes the config by move. The test then pushes samples, stops the session and
 * reads what is left. The activity counters in the capture namespace are shared by the whole
 * process, so a test has to bring them back to zero before the next one starts.
 */
#include "core/meeting/session/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>

#include "core/base/log_capture.h"
#include "core/capture/capture.h"
#include "core/meeting/session/session_test_support.h"

namespace dravo::meeting {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Tests push multiples of this many samples. The live capture stamps 16 samples to the
// millisecond, so one grain is 8960 / 16 = 560 ms of audio.
constexpr size_t kGrain = 8960;

// An event that carries something other than a phase gives a null pointer here and so counts as no
// match.
bool is_phase(const SessionEvent& e, MeetingPhase p) {
  auto* phase = std::get_if<SessionEvent::Phase>(&e.event);
  return phase && phase->phase == p;
}

// Keeps the order of arrival and skips events of other kinds, so the result can be compared as a
// whole list.
std::vector<std::string> utterance_texts(const std::vector<SessionEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (auto* u = std::get_if<SessionEvent::Utterance>(&e.event)) out.push_back(u->utterance->text);
  return out;
}

// A pass-through echo pair that notes which side reached it first.
struct EchoOrder {
  // Zero means that a side has not been reached yet. `next` hands out the numbers, so the side
  // reached first holds 1 and the other 2.
  std::atomic<int> next{0}, reference{0}, microphone{0};
  static void note(std::atomic<int>& side, std::atomic<int>& next) {
    // Only the first call for a side takes a number; later blocks leave it alone. The load and the
    // store are two steps, so this counts on one thread at a time noting a given side.
    if (side.load() == 0) side.store(++next);
  }
};
class NotedReference : public PassThroughReference {
 public:
  explicit NotedReference(std::shared_ptr<EchoOrder> o) : o_(std::move(o)) {}
  void send(const capture::StampedChunk& b) override {
    // Noted before the block is passed on, so the number shows when the block arrived and not when
    // the handling of it ended.
    EchoOrder::note(o_->reference, o_->next);
    PassThroughReference::send(b);
  }

 private:
  std::shared_ptr<EchoOrder> o_;
};
class NotedStage : public PassThroughEchoStage {
 public:
  explicit NotedStage(std::shared_ptr<EchoOrder> o) : o_(std::move(o)) {}
  std::vector<capture::StampedChunk> take(capture::StampedChunk b) override {
    EchoOrder::note(o_->microphone, o_->next);
    return PassThroughEchoStage::take(std::move(b));
  }

 private:
  std::shared_ptr<EchoOrder> o_;
};

// The captures open first thing and run while the model loads (seconds with a real
// one, the first time): every block they deliver meanwhile, however small and many, is
// kept whole, on both tracks from their start, and reaches recognition undropped; the
// system track's audio reaches the echo stage as reference before the microphone's, so
// the canceller has it for the microphone's first block.
TEST(MeetingSession, WhatTheCapturesDeliverWhileTheModelLoadsIsKeptWhole) {
  // Unlike wait_until, this gives up after 60 s and returns false, so a stuck session shows as a
  // failed expectation and not as a hang. The predicate is tried before the deadline, so a
  // condition that already holds costs no wait.
  auto within = [](auto pred) {
    for (auto until = std::chrono::steady_clock::now() + 60s; !pred();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  SessionRig rig;
  auto source = std::make_shared<TestModelSource>(rig.model);
  // The gate has to be in place before start, because load() looks at it when it is called. Until
  // it opens, the load does not return.
  source->hold = std::make_shared<Gate>();
  MeetingConfig config = rig.config();
  config.model = source;
  auto order = std::make_shared<EchoOrder>();
  // The lambda holds the shared order by value, so both halves of the pair count on the same
  // `next` and the test can still read the numbers afterwards.
  config.echo_stage = [order] {
    return EchoPair{std::make_unique<NotedStage>(order), std::make_unique<NotedReference>(order)};
  };
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);
  // 6,000 blocks of 2.5 ms, 15 s a track: more blocks than the consumers' queues hold,
  // less audio than the recognition feed's backlog limit (past it the feed skips ahead).
  constexpr size_t kBlocks = 6'000, kBlock = 40, kTotal = kBlocks * kBlock;
  std::atomic<int> delivered{0};
  std::vector<std::thread> captures;
  // One thread for each track, so neither capture waits for the other. The threads may start
  // before the captures are open, since push waits for that itself.
  for (auto* c : {&rig.opener->mic(), &rig.opener->system()})
    captures.emplace_back([c, &delivered] {
      for (size_t i = 0; i < kBlocks; ++i) c->push(kBlock);
      ++delivered;
    });
  // The model gate is still closed here, so reaching 2 proves that no push depended on the load. A
  // failure must not leave the test at this point: the gate still has to open and the threads have
  // to be joined, as destroying a joinable std::thread ends the process.
  EXPECT_TRUE(within([&] { return delivered.load() == 2; })) << "a capture was held up while the model loaded";
  source->hold->open();
  for (auto& t : captures) t.join();
  // Every grain reached recognition, short of the one each track's feed holds back.
  EXPECT_TRUE(within([&] {
    // The log is shared by the streams of both tracks, so it is read under its mutex. The sum has
    // to reach 2 * (240,000 - 8,960) = 462,080 samples.
    std::lock_guard lock(rig.model->log->mu);
    return std::accumulate(rig.model->log->fed.begin(), rig.model->log->fed.end(), size_t{0}) >= 2 * (kTotal - kGrain);
  }));
  // The reference side took the first number and the microphone the second, although the two
  // capture threads ran in no fixed order.
  EXPECT_EQ(order->reference.load(), 1);
  EXPECT_EQ(order->microphone.load(), 2);
  MeetingReport report = session->stop();
  ASSERT_EQ(report.tracks.size(), 2u);
  // Checked exactly, unlike the recognition total above: the recorded track has no held-back grain
  // to allow for.
  for (const auto& t : report.tracks) EXPECT_EQ(t.samples, kTotal) << t.file;
  EXPECT_EQ(report.asr_tap_drops, (TrackPair<uint64_t>{0, 0}));
  auto gaps = rig.store->inner().gaps(rig.id);
  ASSERT_TRUE(gaps);
  EXPECT_TRUE(gaps->empty());
}

TEST(MeetingSession, RecordsBothTracksSealsAndFinishesTheRow) {
  SessionRig rig;
  auto session = MeetingSession::start(rig.config());
  ASSERT_TRUE(session);
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 1u);
  auto events = session->handle().subscribe();
  rig.opener->mic().push(3 * kGrain);
  rig.opener->system().push(3 * kGrain);
  // Stopping only after two chunks have been fed makes sure that recognition was running before
  // the stop sequence begins.
  wait_until([&] { return rig.model->log->fed.size() >= 2; });

  MeetingReport report = session->stop();
  auto seen = drain(events);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(is_phase(seen.front(), MeetingPhase::Recording));
  ASSERT_TRUE(std::holds_alternative<SessionEvent::Ended>(seen.back().event));
  // Both tracks play the same script, whose first text is set in the rig, so the same words are
  // expected once for each track.
  EXPECT_EQ(utterance_texts(seen), (std::vector<std::string>{"hello there", "hello there"}));
  std::vector<MeetingPhase> phases;
  for (const auto& e : seen)
    if (auto* p = std::get_if<SessionEvent::Phase>(&e.event)) phases.push_back(p->phase);
  // The four entries after Stopping match the four pass names checked below in number and order,
  // with Repairing listed twice.
  EXPECT_EQ(phases,
            (std::vector<MeetingPhase>{MeetingPhase::Recording, MeetingPhase::Stopping, MeetingPhase::Repairing,
                                       MeetingPhase::Repairing, MeetingPhase::Compressing, MeetingPhase::Finalizing}));

  EXPECT_EQ(meeting_copy(report.outcomes), "Meeting saved.");
  EXPECT_EQ(report.utterance_count, 2u);
  EXPECT_TRUE(report.store_settled);
  ASSERT_EQ(report.tracks.size(), 2u);
  EXPECT_EQ(report.tracks[0].file, "mic.flac");
  EXPECT_EQ(report.tracks[1].file, "system.flac");
  std::vector<std::string> passes;
  for (const auto& p : report.post_stop_passes) passes.push_back(p.pass);
  EXPECT_EQ(passes, (std::vector<std::string>{"repairs", "refine", "compress", "finalize"}));

  auto row = rig.row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, MeetingState::complete());
  EXPECT_EQ(row->tracks, report.tracks);
  auto stored = rig.store->inner().utterances(rig.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
  // The test store notes a state only for a successful update_meeting, so inserting the row adds
  // nothing. The two entries are the seal, checked here, and the update that left the row
  // complete, checked above.
  auto states = rig.store->written_states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], MeetingState::sealed(CompletionReason::Stopped));
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  EXPECT_EQ(live_meeting_sessions(), 0u);
  EXPECT_FALSE(rig.lifecycle->streaming_owns_residency()->load());
  // A zero timeout leaves no time to wait, so this asks whether the meeting already counts as
  // sealed once stop has returned.
  EXPECT_TRUE(session->handle().wait_sealed(0ms));
}

TEST(MeetingSession, RefusesWithoutRaisingAnything) {
  struct Case {
    const char* name;
    std::function<void(SessionRig&, MeetingConfig&)> arrange;
    StartRefusal refusal;
    // The expected value of the global meeting count right after the refusal. It is 1 only where
    // another meeting is already running; elsewhere a refused start must leave it at 0.
    uint64_t meetings_after;
  };
  // Declared before the cases because the last one captures it by reference and moves its session
  // in. The first meeting then outlives the arrange call and is still running when the second
  // start is tried.
  std::optional<MeetingSession> running;
  std::vector<Case> cases = {
      {"the caller's refusal", [](SessionRig&, MeetingConfig& c) { c.refusal = StartRefusal::RemovingData; },
       StartRefusal::RemovingData, 0},
      {"a dictation records", [](SessionRig&, MeetingConfig&) { capture::DICTATION_ACTIVE.store(1); },
       StartRefusal::DictationActive, 0},
      {"the busy probe", [](SessionRig&, MeetingConfig& c) { c.busy = [] { return true; }; },
       StartRefusal::DictationActive, 0},
      {"the engine is claimed",
       [](SessionRig& r, MeetingConfig&) { r.lifecycle->streaming_owns_residency()->store(true); },
       StartRefusal::TranscriptionBusy, 0},
      {"recognition work in flight", [](SessionRig& r, MeetingConfig&) { r.lifecycle->prewarms_in_flight()->store(1); },
       StartRefusal::TranscriptionBusy, 0},
      {"another meeting runs",
       [&running](SessionRig& r, MeetingConfig&) {
         auto first = MeetingSession::start(r.config());
         ASSERT_TRUE(first);
         running.emplace(std::move(*first));
       },
       StartRefusal::MeetingActive, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case also brings a new lifecycle, so a residency claim or prewarm count
    // set by one case cannot refuse the next.
    SessionRig rig;
    MeetingConfig config = rig.config();
    c.arrange(rig, config);
    auto refused = MeetingSession::start(std::move(config));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(capture::MEETING_ACTIVE.load(), c.meetings_after);
    // This counter is global and not part of the rig. Left at 1, it would make the following cases
    // refuse for the wrong reason.
    capture::DICTATION_ACTIVE.store(0);
    // The first meeting uses this iteration's rig, so it is stopped and destroyed here, before the
    // count is expected to be 0 again.
    if (running) {
      running->stop();
      running.reset();
    }
    EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  }
}

TEST(MeetingSession, ALateSubscriberWhilePausedLearnsPausedFirst) {
  SessionRig rig;
  auto session = MeetingSession::start(rig.config());
  ASSERT_TRUE(session);
  auto early = session->handle().subscribe();
  session->handle().pause();
  // Waits until an existing subscriber has seen Paused. Without this the late subscription could
  // come before the pause took effect and prove nothing.
  while (auto e = early.recv_blocking())
    if (is_phase(*e, MeetingPhase::Paused)) break;
  auto late = session->handle().subscribe();
  auto first = late.recv_blocking();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_phase(*first, MeetingPhase::Paused));
  auto report = session->stop();
  EXPECT_EQ(meeting_copy(report.outcomes), "Meeting saved.");
}

TEST(MeetingSession, DroppingTheSessionStillEndsTheBus) {
  SessionRig rig;
  // The receiver and the handle are declared outside the block, so they outlive the session, which
  // is destroyed at the closing brace without a call to stop.
  rt::Receiver<SessionEvent> events;
  Handle handle;
  {
    auto session = MeetingSession::start(rig.config());
    ASSERT_TRUE(session);
    handle = session->handle();
    events = handle.subscribe();
  }
  // Returns only when the bus closes, so getting past this line is part of what the test checks.
  auto seen = drain(events);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::holds_alternative<SessionEvent::Ended>(seen.back().event));
  EXPECT_TRUE(handle.wait_sealed(5s));
  handle.stop();  // the ended session drops it
  wait_until([] { return capture::MEETING_ACTIVE.load() == 0; });
}

TEST(MeetingSession, AStartThatCannotMakeItsRowStopsAtOnce) {
  SessionRig rig;
  // start still succeeds with this set; the failed insert shows up later, in the report. No
  // manifest may be written and no stream opened for such a meeting.
  rig.store->refuse_insert = true;
  auto session = MeetingSession::start(rig.config());
  ASSERT_TRUE(session);
  auto report = session->stop();
  EXPECT_EQ(report.outcomes, (std::vector<MeetingOutcome>{{MeetingOutcome::Interrupted{
                                 InterruptReason{InterruptReason::Kind::StorageFailed}}}}));
  EXPECT_EQ(meeting_copy(report.outcomes), "This meeting could not be saved. Copy the transcript before closing.");
  EXPECT_FALSE(std::filesystem::exists(rig.store->meetings_dir() / rig.id / "manifest.json"));
  EXPECT_EQ(rig.model->calls.load(), 0);
}

TEST(MeetingSession, AModelThatWillNotLoadInterruptsTheRow) {
  SessionRig rig;
  MeetingConfig config = rig.config();
  // A source without a model makes load() return an error. Unlike the refused insert, the row and
  // the manifest exist by then, so the reason is written to the row, and no tracks are listed.
  config.model = std::make_shared<TestModelSource>(nullptr);
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);
  auto report = session->stop();
  auto row = rig.row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, MeetingState::interrupted(InterruptReason{InterruptReason::Kind::AsrUnavailable}));
  EXPECT_TRUE(std::filesystem::exists(rig.store->meetings_dir() / rig.id / "manifest.json"));
  EXPECT_TRUE(row->tracks.empty());
}

TEST(MeetingSession, AStreamThatCannotOpenEndsTheMeetingInterrupted) {
  SessionRig rig;
  // The refusals go by call and not by track: the first two openings return null, whichever feed
  // asks, and a third would succeed.
  rig.model->opens = {false, false};
  auto session = MeetingSession::start(rig.config());
  ASSERT_TRUE(session);
  rig.opener->mic().push(kGrain);
  auto report = session->stop();
  auto row = rig.row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, MeetingState::interrupted(InterruptReason{InterruptReason::Kind::AsrUnavailable}));
  ASSERT_FALSE(report.outcomes.empty());
  EXPECT_EQ(report.outcomes.back(),
            (MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::AsrUnavailable}}}));
}

TEST(MeetingSession, BothTracksFailingToOpenStopTheMeetingAtTheFirstTick) {
  SessionRig rig;
  rig.opener->fail = {true, true};
  auto session = MeetingSession::start(rig.config());
  ASSERT_TRUE(session);
  auto events = session->handle().subscribe();
  // No stop has been requested yet, so the bus can close only if the session ends on its own. The
  // stop call below then just collects the report.
  auto seen = drain(events);  // ends by itself
  auto report = session->stop();
  size_t lost = 0;
  // Each true adds 1, so two failed tracks give 2. Losing both still leaves the row complete and
  // not interrupted.
  for (const auto& o : report.outcomes) lost += std::holds_alternative<MeetingOutcome::TrackLost>(o.value);
  EXPECT_EQ(lost, 2u);
  EXPECT_EQ(rig.row()->state, MeetingState::complete());
}

TEST(MeetingSession, TheSealWaitsForTheStoreWriterAtMostTheSealDrain) {
  struct Case {
    bool writer_answers;
    bool rows_committed;
  };
  for (Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.writer_answers);
    SessionRig rig;
    auto hold = std::make_shared<Gate>();
    // The gate is created in both cases but attached only in the second. That way the later open()
    // needs no condition and does nothing when the writer was never held.
    if (!c.writer_answers) rig.store->hold_batches = hold;
    MeetingConfig config = rig.config();
    // In the held case the seal can go ahead only by running out this limit, and it then reports
    // rows_committed as false.
    config.timings.seal_drain = 100ms;
    config.timings.store_drain = 50ms;
    config.asr.utterance_silence_ms = 500;  // the utterance closes while recording
    auto session = MeetingSession::start(std::move(config));
    ASSERT_TRUE(session);
    auto handle = session->handle();
    log::ScopedCapture logs;
    // Four grains are 35,840 samples, or 2,240 ms, well over the 500 ms of silence set above.
    rig.opener->mic().push(4 * kGrain);
    wait_until([&] { return rig.store->batch_calls.load() > 0; });  // the writer is inside its write
    handle.stop();
    EXPECT_TRUE(handle.wait_sealed(10s));
    wait_until([&] { return !rig.store->written_states().empty(); });
    EXPECT_EQ(rig.store->written_states().front(), MeetingState::sealed(CompletionReason::Stopped));
    // Opened only after the seal has been checked, so the sealed state cannot have depended on the
    // batch being written.
    hold->open();
    auto report = session->stop();
    auto sealed = logs->events_with("the meeting is sealed");
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0].field("rows_committed"), c.rows_committed ? "true" : "false");
  }
}

TEST(MeetingSession, ATrackWhoseReportNeverComesIsLostAfterItsBudgets) {
  SessionRig rig;
  rig.opener->mic().hold_finish = std::make_shared<Gate>();
  MeetingConfig config = rig.config();
  // The held finish never returns by itself, so this short budget is what lets the stop sequence
  // go on.
  config.timings.fan_out_join = 30ms;
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);
  log::ScopedCapture logs;
  rig.opener->mic().push(kGrain);
  auto report = session->stop();
  rig.opener->mic().hold_finish->open();  // the detached track thread may end now
  EXPECT_EQ(logs->events_with("the meeting fan-out report is still missing after the bounded join; continuing the "
                              "stop sequence without it")
                .size(),
            1u);
  size_t mic_lost = 0;
  // Only microphone losses are counted. The system track's finish is not held.
  for (const auto& o : report.outcomes)
    if (auto* lost = std::get_if<MeetingOutcome::TrackLost>(&o.value))
      mic_lost += lost->track == SpoolTrack::Microphone;
  EXPECT_EQ(mic_lost, 1u);
}

// The system clock; once armed, its monotonic time runs fifty times as fast, so a
// budget of seconds runs out in a tenth of that while each reading still moves by far
// less than the one-second hold-up that would move a deadline on.
class RushClock : public SessionClock {
 public:
  uint64_t host_ms() const override { return real_.host_ms(); }
  // Armed at 10,000 ms, a real time of 10,100 reads as 10,100 + 49 * 100 = 15,000, so 100 real
  // milliseconds count as 5,000. At the moment of arming both times agree, so the clock does not
  // jump.
  uint64_t mono_ms() const override {
    const uint64_t now = real_.mono_ms();
    const uint64_t from = armed_at_.load();
    // The comparison also covers a reading taken just before arm() stores its time; there the
    // unsigned difference would wrap to a huge value.
    return now <= from ? now : now + 49 * (now - from);
  }
  void arm() { armed_at_.store(real_.mono_ms()); }

 private:
  SystemClock real_;
  // The largest value means not armed: no reading exceeds it, so mono_ms returns the real time.
  std::atomic<uint64_t> armed_at_{UINT64_MAX};
};

TEST(MeetingSession, ASpoolWriterPastTheSealIsJoinedAtTheCompressPassOrLeftWriting) {
  struct Case {
    bool disk_unblocks_during_pass;
    size_t still_writing;
  };
  for (Case c : {Case{true, 0}, Case{false, 1}}) {
    SCOPED_TRACE(c.disk_unblocks_during_pass);
    SessionRig rig;
    // The microphone's PCM file is a pipe nobody reads yet: a disk that holds the writer
    // past the seal until the test drains it. Its final sync then fails, so the track's
    // manifest entry never leaves "recording" although the writer ends.
    const auto folder = rig.store->meetings_dir() / rig.id;
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const auto pcm = folder / "mic.pcm16";
    ASSERT_EQ(::mkfifo(pcm.c_str(), 0600), 0);
    // Opening a pipe for reading would normally block until a writer comes; O_NONBLOCK avoids
    // that. With a reader present, the writer's own open does not have to wait for one either.
    const int disk = ::open(pcm.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(disk, 0);
    ASSERT_EQ(::fcntl(disk, F_SETFL, 0), 0);  // reads block from here on
    // With blocking reads this runs until read returns 0, which happens once the pipe is empty and
    // no writer has it open.
    auto drain_disk = [disk] {
      std::vector<char> buf(65536);
      while (::read(disk, buf.data(), buf.size()) > 0) {
      }
    };
    auto clock = std::make_shared<RushClock>();
    MeetingConfig config = rig.config(clock);
    config.timings.seal_drain = 30ms;
    auto session = MeetingSession::start(std::move(config));
    ASSERT_TRUE(session);
    auto events = session->handle().subscribe();
    log::ScopedCapture logs;
    // As PCM16 this is 8 * 8960 * 2 = 143,360 bytes, against the 65,536 a Linux pipe holds by
    // default.
    rig.opener->mic().push(8 * kGrain);  // more than the write buffer and the pipe hold
    // Acts from its own thread because stop() blocks this one. On Compressing it either frees the
    // writer, so the pass can join it, or speeds up the clock, so the pass's budget runs out while
    // the writer is still stuck.
    std::thread at_compress([&] {
      while (auto e = events.recv_blocking()) {
        if (!is_phase(*e, MeetingPhase::Compressing)) continue;
        if (c.disk_unblocks_during_pass) drain_disk();
        else clock->arm();
      }
    });
    session->stop();
    // In the second case this is what finally frees the writer. In the first the pipe has already
    // reached its end.
    drain_disk();  // ends once the writer has closed the file
    at_compress.join();
    ::close(disk);

    // Only the microphone is looked at: the system track's writer is not held.
    auto of_mic = [](std::vector<log::CapturedEvent> events, const char* word) {
      std::erase_if(events, [&](const auto& e) { return e.field("track") != word; });
      return events.size();
    };
    EXPECT_EQ(of_mic(logs->events_with("the spool writer did not stop in time; the session's stop sequence continues "
                                       "without it (it may hold the file open until the disk unblocks)"),
                     "\"mic\""),
              1u);
    EXPECT_EQ(of_mic(logs->events_with("the spool's final flush or checkpoint failed"), "\"mic\""), 1u);
    EXPECT_EQ(of_mic(logs->events_with("a spool writer was still writing at the Compress pass; its PCM16 is kept "
                                       "as the at-rest audio"),
                     "\"mic\""),
              c.still_writing);
  }
}

TEST(MeetingSession, FeedsStillDecodingAreCutOffAndKeepTheEngineClaimedUntilTheyEnd) {
  SessionRig rig;
  // Each stream waits at its first chunk, so neither feed can finish within the 100 ms drain
  // limit.
  rig.model->hold = std::make_shared<Gate>();
  MeetingConfig config = rig.config();
  config.timings.asr_drain_limit = 100ms;
  config.timings.store_drain = 50ms;  // the cut-off feeds still hold the writer's input
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);
  log::ScopedCapture logs;
  rig.opener->mic().push(kGrain);
  rig.opener->system().push(kGrain);
  auto report = session->stop();
  EXPECT_EQ(report.feed_cut_off, (TrackPair<bool>{true, true}));
  EXPECT_EQ(logs->events_with("an ASR feed was still decoding at the stop's drain limit and is cut off; the end of "
                              "this track's transcript is missing and its repairs are skipped")
                .size(),
            2u);
  // The meeting no longer counts as active, yet the engine stays claimed, because the cut-off
  // feeds still use it. The gauge reads 1 although two feeds were cut off.
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  EXPECT_TRUE(rig.lifecycle->streaming_owns_residency()->load());
  EXPECT_EQ(rig.orphans->value(), 1u);
  // Lets both feeds run to their end. The claim and the gauge are released some time later on
  // other threads, so they are polled.
  rig.model->hold->open();
  wait_until([&] { return !rig.lifecycle->streaming_owns_residency()->load(); });
  wait_until([&] { return rig.orphans->value() == 0; });
}

TEST(MeetingSession, ASleepStopWaitsForTheWakeOrItsParkTime) {
  struct Case {
    bool wake;
    const char* woke;
  };
  for (Case c : {Case{true, "true"}, Case{false, "false"}}) {
    SCOPED_TRACE(c.woke);
    SessionRig rig;
    MeetingConfig config = rig.config();
    // With a wake expected, 60 s keeps the park time from ending the wait first; without one, 50
    // ms ends it quickly.
    config.timings.sleep_park = c.wake ? 60s : 50ms;
    auto session = MeetingSession::start(std::move(config));
    ASSERT_TRUE(session);
    auto handle = session->handle();
    log::ScopedCapture logs;
    handle.stop(CompletionReason::SystemSleep);
    EXPECT_TRUE(handle.wait_sealed(10s));
    if (c.wake) handle.woke();
    auto events = handle.subscribe();
    (void)drain(events);
    auto parked = logs->events_with("the sleep stop's wait ended; finishing the meeting");
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].field("woke"), c.woke);
    auto report = session->stop();
    EXPECT_EQ(report.outcomes.back(), (MeetingOutcome{MeetingOutcome::Completed{CompletionReason::SystemSleep}}));
    // The unwoken case parks for 50 ms, so counting that time as a pause would reach this bound.
    EXPECT_LT(report.paused_ms, 50u);  // the parked time is not the meeting's pause
  }
}

TEST(MeetingSession, AFailedSessionThreadReportsACrashAndReleasesEverything) {
  SessionRig rig;
  MeetingConfig config = rig.config();
  auto source = std::make_shared<TestModelSource>(rig.model);
  // Makes load() throw instead of returning an error, so the failure leaves by way of an exception
  // on the session's thread. It is reported as a crash and not as an unavailable model.
  source->fault = "the model file vanished";
  config.model = source;
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);
  auto events = session->handle().subscribe();
  log::ScopedCapture logs;
  auto report = session->stop();
  EXPECT_EQ(report.meeting_id, rig.id);
  EXPECT_EQ(
      report.outcomes,
      (std::vector<MeetingOutcome>{{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::AppCrash}}}}));
  auto logged = logs->events_with("the meeting session thread panicked");
  ASSERT_EQ(logged.size(), 1u);
  // Searched for as a part of the field, so any text around the message does not matter.
  EXPECT_NE(logged[0].field("panic").find("the model file vanished"), std::string::npos);
  EXPECT_TRUE(session->handle().wait_sealed(0ms));
  EXPECT_EQ(capture::MEETING_ACTIVE.load(), 0u);
  EXPECT_FALSE(rig.lifecycle->streaming_owns_residency()->load());
  (void)drain(events);  // the bus closed
}

}  // namespace
}  // namespace dravo::meeting
