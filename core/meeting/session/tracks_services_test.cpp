// Both meeting tracks recorded through their own threads from the real sound server
// (scripts/with-services): speech played into the virtual microphone, then into the
// speakers whose monitor is the system audio, is spooled, cut by the boundary watch and
// recognised by the fixture streaming model. The microphone's engine stalls once before
// the speech, over a short feed queue, so that feed breaks its stream and reports the
// gap and the window to re-decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "asr/nemotron_stream.h"
#include "asr/silero_vad.h"
#include "core/base/lmdb/test_support.h"
#include "core/meeting/session/services_test_support.h"
#include "core/meeting/spool/spool_writer.h"
#include "core/meeting/tracks/asr_fakes.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting/tracks/boundaries.h"
#include "core/meeting/tracks/fan.h"
#include "core/meeting_records/track_words.h"
#include "core/normalize/stage.h"

namespace dravo::meeting {
namespace {

using namespace std::chrono_literals;
const std::string kId = "01J9Z8Q6M4W2C3B5D7F9G1H3K5";

// Reads raw floats in the machine's own byte order. Trailing bytes short of a full float are
// dropped, and a file that cannot be opened gives an empty vector.
std::vector<float> read_f32(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// RMS of 40 ms frames every 10 ms (syllable scale, so denoising does not blur it away).
std::vector<double> envelope(const std::vector<float>& s) {
  constexpr size_t kFrame = 640;
  std::vector<double> e;
  // Only whole frames count: 1,600 samples give 7 values, at 0, 160 and so on to 960, and fewer
  // than 640 samples give none.
  for (size_t at = 0; at + kFrame <= s.size(); at += 160) {
    double sum = 0;
    for (size_t i = 0; i < kFrame; ++i) sum += double(s[at + i]) * s[at + i];
    e.push_back(std::sqrt(sum / kFrame));
  }
  return e;
}

// The best normalised correlation of the reference's envelope against the recording's.
double best_correlation(const std::vector<double>& rec, const std::vector<double>& ref) {
  // Also the answer when the recording is shorter than the reference, since no lag fits then; the
  // caller's threshold turns that into a failure.
  double best = 0;
  for (size_t lag = 0; lag + ref.size() <= rec.size(); ++lag) {
    double ma = 0, mb = 0;
    // Taking out each window's mean removes a constant noise level, and the division by both
    // deviations below removes the volume, so only the rise and fall of the speech is compared.
    for (size_t i = 0; i < ref.size(); ++i) ma += rec[lag + i], mb += ref[i];
    ma /= ref.size();
    mb /= ref.size();
    double num = 0, da = 0, db = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      double a = rec[lag + i] - ma, b = ref[i] - mb;
      num += a * b, da += a * a, db += b * b;
    }
    // A flat stretch has no deviation and would divide by zero, so that lag is skipped.
    if (da > 0 && db > 0) best = std::max(best, num / std::sqrt(da * db));
  }
  return best;
}

// Host time, the same scale as the utterances' host_ms, so the played stretches can be compared
// with them directly. The fan's start_ms is monotonic time and cannot be.
uint64_t wall_ms() { return SystemClock().host_ms(); }

// One track's threads and what they produced. The collector thread fills utterances, gaps and
// repairs without a lock, so they are read only after it is joined. It also keeps a plain pointer
// to its Track, which is why the tracks are held by unique_ptr: their addresses stay put while the
// vector grows.
struct Track {
  SpoolTrack kind;
  std::optional<SpoolWriter> spool;
  std::optional<rt::JoinHandle<BoundaryReport>> boundary;
  std::optional<rt::JoinHandle<AsrFeedReport>> feed;
  std::optional<rt::JoinHandle<void>> fan;
  rt::Sender<bool> stop;
  std::shared_ptr<std::atomic<bool>> end_feed;
  rt::Receiver<FanReport> report;
  std::vector<Utterance> utterances;
  std::vector<GapEvent> gaps;
  std::vector<RepairSpan> repairs;
  std::optional<AsrFeedReport> feed_report;
  uint64_t asr_dropped = 0;
  std::thread collector;
};

using testing::silero;

TEST(TracksServices, BothTracksRecordSpoolAndRecogniseThroughTheirThreads) {
  // Without the variable the test is skipped, not failed, so a run without the sound server stays
  // green.
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  lmdb::testing::TempDir dir;
  const std::string wav = (dir.path() / "speech.wav").string();
  const std::string ref = (dir.path() / "speech.f32").string();
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w " + wav +
                         " 'the quick brown fox jumps over the lazy dog and keeps on running far away'")
                            .c_str()),
            0);
  // The same speech twice: the wav is what gets played, and this 16 kHz mono float copy is the
  // reference the spooled audio is compared with.
  ASSERT_EQ(std::system(("sox " + wav + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + ref).c_str()), 0);
  const auto speech = read_f32(ref);

  auto model = asr::NemotronSession::load(std::filesystem::path(DRAVO_ASR_FIXTURES) / "nemotron" / "model", "fixture");
  ASSERT_TRUE(model) << model.error().to_string();
  auto stall = std::make_shared<testing::Stall>();
  // Armed before any feed starts, and well over the second or so that the microphone's short queue
  // can hold, so the queue has to overflow.
  stall->arm(2500ms);
  std::shared_ptr<asr::SharedStreamingModel> shared =
      std::make_shared<testing::StallingModel>(std::move(*model), "-mic", stall);
  auto spool = Spool::open(dir.path(), kId);
  ASSERT_TRUE(spool);
  auto clock = std::make_shared<SystemClock>();
  auto trace = TraceFile::create(spool->folder(), kAsrTraceFile, [clock] { return clock->mono_ms(); });
  ASSERT_TRUE(trace);
  auto opener = std::make_shared<CaptureTrackOpener>(capture::default_input_device_order(),
                                                     capture::default_input_device_order());
  auto normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
  UtteranceIds ids(kId);
  MeetingFlags flags;
  // The test does not read these notes; keeping the receiver in scope holds the channel open for
  // the fans.
  auto [notes_tx, notes_rx] = rt::channel<SessionNote>(kSessionInbox);
  std::vector<std::unique_ptr<Track>> tracks;
  // Each track is built from the far end backwards: spool writer, feed and boundary watch get
  // their receiving ends first, and the fan, which takes the sending ends, starts last.
  for (SpoolTrack kind : {SpoolTrack::Microphone, SpoolTrack::System}) {
    auto t = std::make_unique<Track>();
    t->kind = kind;
    auto [spool_tx, spool_rx] = rt::channel<SpoolInput>(kSpoolQueue);
    auto writer = SpoolWriter::spawn(*spool, kind, std::move(spool_rx));
    ASSERT_TRUE(writer) << writer.error().to_string();
    t->spool.emplace(std::move(*writer));
    // 16 blocks (about a second): the stalled microphone feed's queue fills and the
    // fan-out drops audio.
    auto [asr_tx, asr_rx] = rt::channel<FeedInput>(kind == SpoolTrack::Microphone ? 16 : kAsrQueue);
    auto [out_tx, out_rx] = rt::channel<FeedOutput>(kFeedOutputQueue);
    AsrFeedSettings settings;
    settings.vad = silero();
    auto feed = spawn_track_asr({kind, ids, normalize, shared, settings, trace}, std::move(asr_rx), std::move(out_tx));
    ASSERT_TRUE(feed);
    t->feed.emplace(std::move(*feed));
    // Empties the bounded output queue while the feed runs, and ends by itself when the feed lets
    // go of its sender.
    t->collector = std::thread([t = t.get(), rx = std::move(out_rx)] {
      while (auto out = rx.recv_blocking()) {
        if (out->kind == FeedOutput::Kind::Utterance) t->utterances.push_back(*out->utterance());
        if (out->kind == FeedOutput::Kind::Gap) t->gaps.push_back(*out->gap());
        if (out->kind == FeedOutput::Kind::Repair) t->repairs.push_back(*out->repair());
      }
    });
    // The watch forms a loop with the fan: blocks go out to it as to any consumer, and its pause
    // marks come back in through fan.marks.
    auto [block_tx, block_rx] = rt::channel<StampedChunk>(kBoundaryQueue);
    auto [mark_tx, mark_rx] = rt::channel<PauseMark>(kMarkQueue);
    auto watch =
        spawn_boundary_watch(kind, std::move(block_rx), std::move(mark_tx), meeting_boundary_settings(), silero());
    ASSERT_TRUE(watch);
    t->boundary.emplace(std::move(*watch));

    TrackFan fan;
    fan.track = kind;
    // A capture failure at any moment of the recording fails the test with its text.
    capture::CaptureFailureWatch failures(nullptr, nullptr, [](std::string text) { ADD_FAILURE() << text; });
    fan.watch = failures;
    // Opened while the fan is still in hand, because the track signals its end through the fan's
    // own capture_ended.
    auto opening = open_track(*opener, {kind, 0, std::nullopt}, TrackSignal(fan.capture_ended), failures, *clock);
    ASSERT_TRUE(opening) << opening.error().to_string();
    fan.opening = std::move(*opening);
    auto [stop_tx, stop_rx] = rt::unbounded_channel<bool>();
    t->stop = std::move(stop_tx);
    fan.stop = std::move(stop_rx);
    fan.notes = notes_tx;
    // Each fan gets one of the two: the microphone an echo stage, the system track a reference.
    if (kind == SpoolTrack::Microphone) fan.echo = std::make_unique<PassThroughEchoStage>();
    else fan.reference = std::make_unique<PassThroughReference>();
    fan.marks = std::move(mark_rx);
    fan.asr = std::move(asr_tx);
    FanConsumer spool_consumer;
    spool_consumer.sink = spool_sink(std::move(spool_tx));
    spool_consumer.name = "spool";
    spool_consumer.loss_notice = spool_consumer.close_when_drained = true;
    fan.consumers.push_back(std::move(spool_consumer));
    FanConsumer boundary_consumer;
    boundary_consumer.sink = block_sink(std::move(block_tx));
    boundary_consumer.name = "boundary";
    fan.consumers.push_back(std::move(boundary_consumer));
    fan.opener = opener;
    fan.flags = flags;
    // Copied before the fan is moved into its thread; this shared flag is how the test ends the
    // feed later.
    t->end_feed = fan.end_feed;
    fan.clock = clock;
    fan.start_ms = clock->mono_ms();
    auto [report_tx, report_rx] = rt::unbounded_channel<FanReport>();
    t->report = std::move(report_rx);
    auto thread = spawn_track_fan(std::move(fan), std::move(report_tx));
    ASSERT_TRUE(thread);
    t->fan.emplace(std::move(*thread));
    tracks.push_back(std::move(t));
  }

  // Speech starts only once the stall is over and half a second has passed, so the forced gap lies
  // before mic_from, as checked below.
  ASSERT_TRUE(stall->wait_released(30s));
  std::this_thread::sleep_for(500ms);
  // The command returns when playback is done, so the two times bracket the speech. The pause of a
  // second before the speakers play keeps the two stretches apart.
  const uint64_t mic_from = wall_ms();
  ASSERT_EQ(std::system(("paplay -d dravo_mic_feed " + wav).c_str()), 0);
  const uint64_t mic_to = wall_ms();
  std::this_thread::sleep_for(1s);
  const uint64_t sys_from = wall_ms();
  ASSERT_EQ(std::system(("paplay -d dravo_speakers " + wav).c_str()), 0);
  const uint64_t sys_to = wall_ms();
  // Leaves time for the last words to be captured and recognised before the stop.
  std::this_thread::sleep_for(1500ms);

  flags.stopping->store(true);
  // Both tracks are told to stop before either is joined, so neither keeps recording while the
  // other winds down.
  for (auto& t : tracks) {
    t->end_feed->store(true);
    ASSERT_TRUE(t->stop.try_send(true));
  }
  for (auto& t : tracks) {
    // The fan comes first because it holds the sending ends: once it is gone, the feed, the
    // boundary watch and the spool writer see their input close and can finish. The collector is
    // joined after the feed for the same reason.
    ASSERT_TRUE(t->fan->join());
    auto feed = t->feed->join();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->end.kind, FeedEnd::Kind::Finished) << feed->end.text;
    t->feed_report = std::move(*feed);
    ASSERT_TRUE(t->boundary->join());
    auto written = SpoolWriter::finish(std::move(*t->spool), 10s);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_FALSE(written->failure);
    t->collector.join();
    // No wait is needed, as the fan that sends the report has already been joined.
    auto report = t->report.try_recv();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->lost);
    t->asr_dropped = report->asr_dropped;
  }

  // The stalled microphone feed: audio the fan-out dropped is a consumer-loss gap
  // before the speech, with its repair window. (A later hiccup of the loaded machine may
  // fill the short queue again: every break gives one gap and one window. Which
  // utterances a window lists depends on where the boundary watch cuts next, so it is
  // not checked here.)
  const Track& mic = *tracks[0];
  // Proves that the stall really overflowed the queue; otherwise the gap checks below would have
  // nothing to show.
  EXPECT_GT(mic.asr_dropped, 0u);
  const AsrFeedReport& fed = *mic.feed_report;
  ASSERT_FALSE(fed.gaps.empty());
  EXPECT_LT(fed.gaps.front().at_ms, mic_from);
  EXPECT_GE(fed.gaps.front().at_ms, fed.anchors.front().host_ms);
  // Gaps and repairs are paired by index in the loop below, so the counts must match first; the
  // resets must agree too, one for each break.
  ASSERT_EQ(fed.repairs.size(), fed.gaps.size());
  EXPECT_EQ(fed.resets, fed.gaps.size());
  for (size_t i = 0; i < fed.gaps.size(); ++i) {
    const GapEvent& gap = fed.gaps[i];
    const RepairSpan& repair = fed.repairs[i];
    EXPECT_EQ(gap.kind, GapKind::ConsumerLoss);
    EXPECT_TRUE(gap.repairable);
    EXPECT_TRUE(gap.unrecoverable.empty());
    EXPECT_GT(gap.range.end, gap.range.start);
    EXPECT_EQ(repair.gap, gap.range);
    // The window to decode again must contain the whole gap and may reach beyond it on either
    // side.
    EXPECT_LE(repair.window.start, gap.range.start);
    EXPECT_GE(repair.window.end, gap.range.end);
    EXPECT_GT(repair.epoch, 1u);
  }
  // The same gaps and repairs must arrive both ways: through the output channel as they happened
  // and in the feed's closing report.
  EXPECT_EQ(mic.gaps, fed.gaps);
  EXPECT_EQ(mic.repairs, fed.repairs);
  const Track& sys = *tracks[1];
  // This feed has the full-size queue and an engine that does not stall, so it must lose nothing.
  EXPECT_EQ(sys.asr_dropped, 0u);
  EXPECT_TRUE(sys.feed_report->gaps.empty());
  EXPECT_TRUE(sys.feed_report->repairs.empty());

  // Utterances on the microphone inside its played stretch, then on the system track.
  struct Stretch {
    uint64_t from, to;
  };
  const Stretch stretches[] = {{mic_from, mic_to}, {sys_from, sys_to}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& t = *tracks[i];
    ASSERT_FALSE(t.utterances.empty()) << track_stem(t.kind);
    for (const auto& u : t.utterances) {
      // Allows 600 ms of slack at each end: with from at 10,000, a start of 9,400 passes and 9,399
      // fails. The slack is added here, not subtracted from the other side, so unsigned times
      // cannot wrap.
      EXPECT_GE(u.host_ms.start + 600, stretches[i].from) << track_stem(t.kind) << " " << u.raw_text;
      EXPECT_LE(u.host_ms.start, stretches[i].to + 600) << track_stem(t.kind) << " " << u.raw_text;
    }
  }
  EXPECT_LT(tracks[0]->utterances.front().host_ms.start, tracks[1]->utterances.front().host_ms.start);

  auto reader = SpoolReader::open(spool->folder());
  ASSERT_TRUE(reader.manifest());
  for (const auto& t : tracks) {
    EXPECT_EQ(reader.manifest()->track(t->kind)->state, SpoolState::stopped());
    // The largest end value asks for everything the track holds.
    auto samples = reader.read_range(t->kind, 0, UINT64_MAX);
    ASSERT_TRUE(samples);
    // Silence the capture made up for a stall is not what was played: leave it out.
    std::vector<float> captured;
    uint64_t at = 0;
    // Copies what lies between the made-up stretches; at is where the next kept piece begins. With
    // one such gap from 1,000 to 1,500, samples 0 to 1,000 are copied here and the rest from 1,500
    // after the loop. This relies on the gaps being in order and not overlapping. Gaps with other
    // reasons are passed over, and their samples stay in.
    for (const auto& g : reader.manifest()->track(t->kind)->gaps) {
      if (g.reason != SpoolGapReason::Synthesized) continue;
      captured.insert(captured.end(), samples->begin() + at, samples->begin() + g.range.start);
      at = g.range.end;
    }
    captured.insert(captured.end(), samples->begin() + at, samples->end());
    double r = best_correlation(envelope(captured), envelope(speech));
    EXPECT_GT(r, 0.8) << pcm_file_name(t->kind) << " " << encode_manifest(*reader.manifest());
  }

  std::ifstream in(spool->folder() / "asr-trace.jsonl");
  int origins = 0, batches = 0, closes = 0;
  for (std::string l; std::getline(in, l);) {
    // Each comparison adds 0 or 1, so these count the lines that hold a key, not its occurrences.
    origins += l.find("\"origin_sample\"") != std::string::npos;
    batches += l.find("\"batch_samples\"") != std::string::npos;
    closes += l.find("\"close_reason\"") != std::string::npos;
  }
  // One for each track: the microphone's stream resets add no further origin lines.
  EXPECT_EQ(origins, 2);
  EXPECT_GT(batches, 0);
  // Every utterance on either track leaves one line with its close reason.
  EXPECT_EQ(closes, static_cast<int>(tracks[0]->utterances.size() + tracks[1]->utterances.size()));
}

}  // namespace
}  // namespace dravo::meeting
