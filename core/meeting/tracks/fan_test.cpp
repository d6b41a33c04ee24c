#include "core/meeting/tracks/fan.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log_capture.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting/tracks/boundaries.h"

namespace dravo::meeting {
namespace {

class ManualClock : public SessionClock {
 public:
  uint64_t host_ms() const override { return host.load(); }
  uint64_t mono_ms() const override { return mono.load(); }
  std::atomic<uint64_t> host{1000000};
  std::atomic<uint64_t> mono{500};
};

// A capture that has ended: `finish` answers its report at once.
class EndedControl : public capture::TrackControl {
 public:
  explicit EndedControl(capture::TrackReport r) : report_(std::move(r)) {}
  void request_stop() override { ++stops; }
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override { return report_; }
  int stops = 0;

 private:
  capture::TrackReport report_;
};

capture::TrackReport report_at(uint64_t end_sample, bool failed = false) {
  capture::TrackReport r;
  r.end_sample = end_sample;
  r.denoised_samples = end_sample;
  if (failed) r.end = {capture::TrackEnd::Kind::Failed, "capture ring lost audio required for transcription"};
  return r;
}

// Opens captures that deliver the given blocks and end with the given report.
class ScriptedOpener : public TrackOpener {
 public:
  struct Capture {
    std::vector<capture::StampedChunk> blocks;
    capture::TrackReport report;
  };
  std::vector<Capture> captures;
  std::vector<TrackRequest> requests;
  std::function<void()> on_open;

  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(TrackRequest request,
                                                                      capture::Sender<capture::StampedChunk> chunks,
                                                                      TrackSignal,
                                                                      capture::CaptureFailureWatch) override {
    requests.push_back(request);
    if (on_open) on_open();
    if (captures.empty()) return Err(capture::CaptureError::device("no such device"));
    Capture c = std::move(captures.front());
    captures.erase(captures.begin());
    for (auto& b : c.blocks) chunks.send(std::move(b));
    return std::unique_ptr<capture::TrackControl>(std::make_unique<EndedControl>(c.report));
  }
  std::optional<capture::ResolvedInput> resolved_input() const override { return std::nullopt; }
  std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
};

capture::StampedChunk cblock(uint64_t start, size_t n, uint64_t at_ms, float v = 0.5f) {
  return {std::vector<float>(n, v), start, at_ms, false};
}

FanConsumer consumer(std::unique_ptr<ConsumerSink> sink, std::string_view name, bool spool) {
  FanConsumer c;
  c.sink = std::move(sink);
  c.name = name;
  c.loss_notice = spool;
  c.close_when_drained = spool;
  return c;
}

template <typename P>
void wait_for(P pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A fan with a spool, a boundary and a speaker consumer and a recognition feed, whose
// capture the test feeds directly.
struct Rig {
  explicit Rig(size_t asr_room = kAsrQueue, SpoolTrack track = SpoolTrack::System) {
    fan.track = track;
    auto [ctx, crx] = capture::make_channel<capture::StampedChunk>(kCaptureQueue);
    capture_tx = std::move(ctx);
    fan.opening.chunks = std::move(crx);
    fan.opening.control = std::make_unique<EndedControl>(report_at(0));
    fan.opening.host_ms = 1000000;
    fan.opening.mono_ms = 500;
    auto [ntx, nrx] = rt::channel<SessionNote>(kSessionInbox);
    fan.notes = std::move(ntx);
    notes = std::move(nrx);
    auto [mtx, mrx] = rt::channel<PauseMark>(kMarkQueue);
    marks = std::move(mtx);
    fan.marks = std::move(mrx);
    auto [atx, arx] = rt::channel<FeedInput>(asr_room);
    asr_tx = atx;
    fan.asr = std::move(atx);
    asr = std::move(arx);
    auto [stx, srx] = rt::channel<SpoolInput>(kSpoolQueue);
    spool = std::move(srx);
    fan.consumers.push_back(consumer(spool_sink(std::move(stx)), "spool", true));
    auto [btx, brx] = rt::channel<StampedChunk>(kBoundaryQueue);
    boundary = std::move(brx);
    fan.consumers.push_back(consumer(block_sink(std::move(btx)), "boundary", false));
    fan.opener = opener;
    fan.clock = clock;
    fan.timings.reopen_delay = std::chrono::milliseconds(0);
    if (track == SpoolTrack::Microphone) fan.echo = std::make_unique<PassThroughEchoStage>();
    activity = fan.activity;
    flags = fan.flags;
    end_feed = fan.end_feed;
  }

  void start() {
    auto [rtx, rrx] = rt::unbounded_channel<FanReport>();
    reports = std::move(rrx);
    thread = std::thread([this, tx = std::move(rtx)]() mutable { run_track_fan(std::move(fan), tx); });
  }
  FanReport finish() {
    { auto gone = std::move(capture_tx); }
    thread.join();
    return reports.try_recv().value();
  }
  ~Rig() {
    if (thread.joinable()) finish();
  }

  std::vector<FeedInput> take_asr() {
    std::vector<FeedInput> out;
    while (auto v = asr.try_recv()) out.push_back(std::move(*v));
    return out;
  }

  TrackFan fan;
  capture::Sender<capture::StampedChunk> capture_tx;
  rt::Receiver<SessionNote> notes;
  rt::Sender<PauseMark> marks;
  std::optional<rt::Sender<FeedInput>> asr_tx;  // the test's own handle, to fill the feed's channel
  rt::Receiver<FeedInput> asr;
  rt::Receiver<SpoolInput> spool;
  rt::Receiver<StampedChunk> boundary;
  rt::Receiver<FanReport> reports;
  std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<TrackActivity> activity;
  MeetingFlags flags;
  std::shared_ptr<std::atomic<bool>> end_feed;
  std::thread thread;
};

Range audio_range(const FeedInput& in) {
  const auto& c = std::get<StampedChunk>(in.item);
  return {c.start_sample, c.end_sample()};
}

// The opening's clock reads 500 ms at sample 0: sample s was recorded at 500 + s / 16.
TEST(TrackFan, PausedBlocksReachTheFeedAsOneRangeAfterAPendingDrop) {
  Rig rig(2);
  rig.asr_tx.reset();
  rig.start();
  for (uint64_t s : {0, 1600, 3200}) rig.capture_tx.send(cblock(s, 1600, s / 16));
  wait_for([&] { return rig.activity->asr_audio_dropped.load() == 1; });  // the feed holds two; [3200, 4800) waits
  rig.flags.pauses->begin(800);                                           // at sample 4800
  rig.flags.paused->store(true);
  ASSERT_TRUE(rig.marks.try_send({4000, 0, 1, false}));
  for (uint64_t s : {4800, 6400}) rig.capture_tx.send(cblock(s, 1600, s / 16));
  wait_for([&] { return rig.activity->high_water_sample.load() == 8000; });
  auto first = rig.take_asr();
  ASSERT_EQ(first.size(), 2u);
  rig.flags.pauses->end(1000);  // at sample 8000
  rig.flags.paused->store(false);
  rig.capture_tx.send(cblock(8000, 1600, 500));
  wait_for([&] { return rig.activity->asr_audio_dropped.load() == 2; });
  auto next = rig.take_asr();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0], FeedInput::dropped({3200, 4800}));
  EXPECT_EQ(next[1], FeedInput::paused({4800, 8000}));
  rig.flags.stopping->store(true);
  auto report = rig.finish();
  auto last = rig.take_asr();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], FeedInput::dropped({8000, 9600}));
  EXPECT_EQ(report.asr_dropped, 2u);
  EXPECT_EQ(report.asr_marks_dropped, 0u);  // the mark met while paused is not counted
  EXPECT_FALSE(report.lost);

  // The spool got every block but the withheld ones, and the paused range in their place.
  std::vector<SpoolInput> spooled;
  while (auto v = rig.spool.try_recv()) spooled.push_back(std::move(*v));
  ASSERT_EQ(spooled.size(), 5u);
  EXPECT_EQ(std::get<SpoolPaused>(spooled[3]).range, (Range{4800, 8000}));
  EXPECT_EQ(std::get<StampedChunk>(spooled[4]).start_sample, 8000u);
  EXPECT_EQ(std::get<StampedChunk>(spooled[4]).host_ms, 1000500u);
}

// The track's thread reaches audio a moment after it was recorded: what was recorded
// before the press goes on though the thread finds the meeting paused, what was
// recorded during the pause is withheld though the thread finds it resumed, and a block
// the press or the resume falls into is cut there.
TEST(TrackFan, AudioIsWithheldByWhenItWasRecorded) {
  Rig rig;
  rig.start();
  rig.flags.pauses->begin(600);  // at sample 1600
  rig.flags.pauses->end(700);    // at sample 3200
  rig.flags.paused->store(true);
  rig.capture_tx.send(cblock(0, 2400, 150));  // [0, 1600) recorded before the press
  rig.flags.paused->store(false);
  rig.capture_tx.send(cblock(2400, 1600, 250));  // [2400, 3200) recorded before the resume
  rig.flags.stopping->store(true);
  rig.finish();
  std::vector<SpoolInput> spooled;
  while (auto v = rig.spool.try_recv()) spooled.push_back(std::move(*v));
  ASSERT_EQ(spooled.size(), 3u);
  const auto& before = std::get<StampedChunk>(spooled[0]);
  EXPECT_EQ(before.start_sample, 0u);
  EXPECT_EQ(before.samples.size(), 1600u);
  EXPECT_EQ(before.host_ms, 1000100u);  // stamped with when its own end was recorded
  EXPECT_EQ(std::get<SpoolPaused>(spooled[1]).range, (Range{1600, 3200}));
  const auto& after = std::get<StampedChunk>(spooled[2]);
  EXPECT_EQ(after.start_sample, 3200u);
  EXPECT_EQ(after.samples.size(), 800u);
  EXPECT_EQ(after.host_ms, 1000250u);
}

TEST(TrackFan, AFeedThatCatchesUpSeesNoDroppedRange) {
  Rig rig(1);
  ASSERT_TRUE(rig.asr_tx->try_send(FeedInput::dropped({0, 0})));  // the channel is full
  rig.asr_tx.reset();
  rig.start();
  for (uint64_t s : {0, 1600, 3200}) rig.capture_tx.send(cblock(s, 1600, 0));
  wait_for([&] { return rig.activity->asr_audio_dropped.load() == 3; });
  ASSERT_TRUE(rig.asr.try_recv());  // room for one
  rig.capture_tx.send(cblock(4800, 1600, 0));
  wait_for([&] { return rig.activity->high_water_sample.load() == 6400; });
  rig.flags.stopping->store(true);
  auto report = rig.finish();
  auto got = rig.take_asr();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(audio_range(got[0]), (Range{4800, 6400}));
  EXPECT_EQ(report.asr_dropped, 3u);
  EXPECT_TRUE(rig.asr.try_recv().error().kind == rt::TryRecvError::Kind::Disconnected);
}

TEST(TrackFan, ACaptureErrorIsFilledReportedAndReopenedAtOnce) {
  Rig rig;
  rig.fan.opening.control = std::make_unique<EndedControl>(report_at(2600, true));
  rig.opener->captures.push_back({{cblock(2600, 1600, 0), cblock(4200, 1600, 100)}, report_at(5800)});
  rig.clock->mono.store(662);     // the capture's 2,600 samples ended with the clock
  rig.clock->host.store(990000);  // the wall clock stepped back before the reopen
  rig.start();
  rig.capture_tx.send(cblock(0, 1600, 100));
  auto report = rig.finish();  // the first capture ends 1,000 samples past what the fan received
  ASSERT_EQ(rig.opener->requests.size(), 1u);
  EXPECT_EQ(rig.opener->requests[0].start_sample, 2600u);
  EXPECT_EQ(rig.opener->requests[0].track, SpoolTrack::System);
  EXPECT_TRUE(report.lost);  // the second capture end ends the thread

  std::vector<StampedChunk> blocks;
  while (auto b = rig.boundary.try_recv()) blocks.push_back(std::move(*b));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].start_sample, 1600u);
  EXPECT_EQ(blocks[1].samples, std::vector<float>(1000, 0.0f));
  EXPECT_TRUE(blocks[1].synthesized);
  EXPECT_EQ(blocks[2].start_sample, 2600u);
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GE(blocks[i].host_ms, blocks[i - 1].host_ms) << i;
  EXPECT_EQ(blocks[0].host_ms, 1000100u);
  EXPECT_EQ(blocks[1].host_ms, 1000162u);  // the filler: 162 ms after the opening on the same base
  EXPECT_EQ(blocks[3].host_ms, 1000162u);  // 990,000 + 100 would run backwards

  auto note = rig.notes.try_recv();
  ASSERT_TRUE(note);
  auto* gaps = std::get_if<SessionNote::Gaps>(&note->note);
  ASSERT_NE(gaps, nullptr);
  ASSERT_EQ(gaps->gaps.size(), 1u);
  EXPECT_EQ(gaps->gaps[0].range, (Range{1600, 2600}));
  EXPECT_EQ(gaps->gaps[0].kind, GapKind::CaptureLoss);
  EXPECT_TRUE(gaps->gaps[0].repairable);
  ASSERT_TRUE(report.capture_cost);
  EXPECT_EQ(report.capture_cost->audio_ms, 2600 / 16 + 5800 / 16);
}

// The capture ended 200 ms into its opening and is reopened 2.5 s into it (after the
// reopen delay): the time between is audio never captured, and the reopened capture
// starts where the meeting's clock is, so the track stays level with the other one.
TEST(TrackFan, AReopenedTrackStartsWhereTheMeetingsClockIs) {
  Rig rig;
  rig.fan.opening.control = std::make_unique<EndedControl>(report_at(3200));
  rig.opener->captures.push_back({{cblock(40'000, 1600, 0)}, report_at(41'600)});
  rig.clock->mono.store(500 + 2500);
  rig.start();
  rig.capture_tx.send(cblock(0, 3200, 200));
  auto report = rig.finish();
  ASSERT_EQ(rig.opener->requests.size(), 1u);
  EXPECT_EQ(rig.opener->requests[0].start_sample, 40'000u);
  EXPECT_TRUE(report.lost);

  uint64_t at = 0, silence = 0;
  while (auto b = rig.boundary.try_recv()) {
    EXPECT_EQ(b->start_sample, at);  // one timeline, without a hole
    at = b->start_sample + b->samples.size();
    if (b->synthesized) silence += b->samples.size();
  }
  EXPECT_EQ(at, 41'600u);
  EXPECT_EQ(silence, 40'000u - 3200);
  auto note = rig.notes.try_recv();
  ASSERT_TRUE(note);
  const auto& gaps = std::get<SessionNote::Gaps>(note->note).gaps;
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].kind, GapKind::CaptureLoss);
  EXPECT_EQ(gaps[0].range, (Range{3200, 40'000}));
  EXPECT_FALSE(gaps[0].repairable);
}

// The sound server went away: the capture lists the time since its last buffer as a
// capture loss up to its end, the reopen skips on to where the meeting's clock is, and
// the reopened capture fills its wait for the server as lost audio. That is one hole,
// told as one gap from where it began; a loss that does not reach the capture's end
// stays a gap of its own.
TEST(TrackFan, AnOutagesHoleIsOneGap) {
  Rig rig;
  auto r = report_at(3200 + 4800);
  r.losses = {{800, 1600, capture::TrackLossKind::CaptureLoss}, {3200, 8000, capture::TrackLossKind::CaptureLoss}};
  rig.fan.opening.control = std::make_unique<EndedControl>(r);
  auto reopened = report_at(49'600);
  reopened.losses = {{40'000, 48'000, capture::TrackLossKind::CaptureLoss}};
  rig.opener->captures.push_back(
      {{capture::StampedChunk{std::vector<float>(8000, 0.0f), 40'000, 0, true}, cblock(48'000, 1600, 500)}, reopened});
  rig.clock->mono.store(500 + 2500);
  rig.fan.start_ms = 500;
  rig.start();
  rig.capture_tx.send(cblock(0, 3200, 200));
  rig.capture_tx.send(capture::StampedChunk{std::vector<float>(4800, 0.0f), 3200, 500, true});
  rig.finish();
  std::vector<GapEvent> gaps;
  while (auto note = rig.notes.try_recv())
    if (auto* g = std::get_if<SessionNote::Gaps>(&note->note)) gaps.insert(gaps.end(), g->gaps.begin(), g->gaps.end());
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].range, (Range{800, 1600}));
  EXPECT_EQ(gaps[1],
            (GapEvent{SpoolTrack::System, GapKind::CaptureLoss, {3200, 48'000}, false, {{3200, 48'000}}, 2500 - 300}));
}

// A reopen within 100 ms of where the timeline ended starts at its end.
TEST(TrackFan, AReopenLevelWithTheClockStartsAtTheTracksEnd) {
  Rig rig;
  rig.fan.opening.control = std::make_unique<EndedControl>(report_at(3200));
  rig.opener->captures.push_back({{}, report_at(3200)});
  rig.clock->mono.store(500 + 290);
  rig.start();
  rig.capture_tx.send(cblock(0, 3200, 200));
  rig.finish();
  ASSERT_EQ(rig.opener->requests.size(), 1u);
  EXPECT_EQ(rig.opener->requests[0].start_sample, 3200u);
  EXPECT_FALSE(rig.notes.try_recv());
}

TEST(TrackFan, CaptureLossesAreUnrecoverableGapsAndAReopenThatFailsLosesTheTrack) {
  log::ScopedCapture logs;
  Rig rig;
  auto r = report_at(3200);
  r.losses = {{800, 1600, capture::TrackLossKind::CaptureLoss}, {2400, 3200, capture::TrackLossKind::Silent}};
  rig.fan.opening.control = std::make_unique<EndedControl>(r);
  rig.clock->mono.store(500 + 10000);  // 10 s into the meeting
  rig.fan.start_ms = 500;
  rig.start();
  rig.capture_tx.send(cblock(0, 3200, 0));
  auto report = rig.finish();
  EXPECT_TRUE(report.lost);
  auto note = rig.notes.try_recv();
  ASSERT_TRUE(note);
  const auto& gaps = std::get<SessionNote::Gaps>(note->note).gaps;
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_EQ(gaps[0],
            (GapEvent{SpoolTrack::System, GapKind::CaptureLoss, {800, 1600}, false, {{800, 1600}}, 10000 - 150}));
  EXPECT_EQ(gaps[1].kind, GapKind::Silent);
  EXPECT_EQ(gaps[1].at_ms, 10000u - 50);
  // The reopen skipped on to the meeting's clock before it failed: audio never captured.
  EXPECT_EQ(gaps[2].kind, GapKind::CaptureLoss);
  EXPECT_EQ(gaps[2].range.start, 3200u);
  auto e = logs->events_with("the meeting track could not be reopened");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("track"), "\"system\"");
}

TEST(TrackFan, AGoneConsumerIsNeverOfferedAgainAndTheSpoolsLossIsToldOnce) {
  Rig rig;
  { auto gone = std::move(rig.spool); }
  { auto gone = std::move(rig.boundary); }
  rig.flags.stopping->store(true);
  rig.start();
  for (uint64_t s : {0, 1600, 3200}) rig.capture_tx.send(cblock(s, 1600, 0));
  auto report = rig.finish();
  ASSERT_EQ(report.tap_drops.size(), 2u);
  EXPECT_EQ(report.tap_drops[0], (std::pair<std::string, uint64_t>{"spool", 1}));
  EXPECT_EQ(report.tap_drops[1], (std::pair<std::string, uint64_t>{"boundary", 1}));
  auto note = rig.notes.try_recv();
  ASSERT_TRUE(note);
  EXPECT_TRUE(std::holds_alternative<SessionNote::SpoolLost>(note->note));
  EXPECT_FALSE(rig.notes.try_recv());
  EXPECT_EQ(rig.take_asr().size(), 3u);
}

TEST(TrackFan, MarksGoToTheFeedInOrderWithTheAudio) {
  Rig rig(kAsrQueue, SpoolTrack::Microphone);
  rig.flags.stopping->store(true);
  rig.start();
  rig.capture_tx.send(cblock(0, 1600, 0));
  wait_for([&] { return rig.activity->high_water_sample.load() == 1600; });
  ASSERT_TRUE(rig.marks.try_send({800, 1, 0, false}));
  wait_for([&] { return rig.asr.size() == 2; });
  rig.capture_tx.send(cblock(1600, 1600, 0));
  rig.finish();
  auto got = rig.take_asr();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(audio_range(got[0]), (Range{0, 1600}));
  EXPECT_EQ(got[1], FeedInput::pause({800, 1, 0, false}));
  EXPECT_EQ(audio_range(got[2]), (Range{1600, 3200}));
}

TEST(TrackFan, AtTheStopTheOwedAudioIsDeliveredUntilCutOff) {
  log::ScopedCapture logs;
  Rig rig(1);
  ASSERT_TRUE(rig.asr_tx->try_send(FeedInput::dropped({0, 0})));  // the feed is behind
  rig.asr_tx.reset();
  rig.flags.stopping->store(true);
  rig.end_feed->store(true);
  for (uint64_t s : {0, 1600}) rig.capture_tx.send(cblock(s, 1600, 0));
  { auto gone = std::move(rig.capture_tx); }
  rig.start();
  wait_for([&] { return rig.activity->high_water_sample.load() == 3200; });
  rig.flags.cut_off->store(true);
  rig.thread.join();
  auto e = logs->events_with("the ASR feed was cut off before it took what it was owed");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("undelivered"), "\"audio 0..1600 audio 1600..3200\"");
}

TEST(TrackFan, UndeliveredItemsAreListedInOrder) {
  std::deque<FeedInput> items{FeedInput::audio({std::vector<float>(1600), 16000, 0, false}),
                              FeedInput::pause({5, 0, 0, false}), FeedInput::paused({0, 160}),
                              FeedInput::dropped({160, 320})};
  EXPECT_EQ(describe_undelivered(items), "audio 16000..17600 paused 0..160 dropped 160..320");
}

}  // namespace
}  // namespace dravo::meeting
