// A whole meeting on the real sound server (scripts/with-services): speech spoken into
// the virtual microphone, a pause, then speech played to the speakers whose monitor is
// the system audio; the generated streaming model recognises it and the meeting is
// stored in the real store, sealed, repaired, compressed and finished.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "asr/nemotron_stream.h"
#include "asr/silero_vad.h"
#include "core/asr/lifecycle.h"
#include "core/base/lmdb/test_support.h"
#include "core/base/log_capture.h"
#include "core/meeting/report/trace.h"
#include "core/meeting/session/services_test_support.h"
#include "core/meeting/session/session.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/track_words.h"
#include "core/normalize/stage.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::meeting {
namespace {

using namespace std::chrono_literals;

class FixtureModel : public MeetingModelSource {
 public:
  std::string model_id() const override { return "fixture"; }
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override {
    auto m = asr::NemotronSession::load(std::filesystem::path(DRAVO_ASR_FIXTURES) / "nemotron" / "model", "fixture");
    if (!m) return Err(m.error().to_string());
    return std::shared_ptr<asr::SharedStreamingModel>(std::move(*m));
  }
};

using testing::silero;

TEST(SessionServices, AMeetingOnBothTracksWithAPauseIsStoredComplete) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  lmdb::testing::TempDir dir;
  const std::string wav = (dir.path() / "speech.wav").string();
  ASSERT_EQ(std::system(("espeak-ng -s 150 -w " + wav +
                         " 'the quick brown fox jumps over the lazy dog and keeps on running far away'")
                            .c_str()),
            0);
  std::shared_ptr<LmdbMeetingStore> store = testing::open_store(dir.path() / "store");
  ASSERT_TRUE(store);
  MeetingConfig c = testing::real_tracks_config(store, std::make_shared<FixtureModel>());
  const std::string id = c.meeting_id;

  auto session = MeetingSession::start(std::move(c));
  ASSERT_TRUE(session);
  auto handle = session->handle();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(std::system(("paplay -d dravo_mic_feed " + wav).c_str()), 0);
  std::this_thread::sleep_for(1s);
  handle.pause();
  std::this_thread::sleep_for(1500ms);
  handle.resume();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(std::system(("paplay -d dravo_speakers " + wav).c_str()), 0);
  std::this_thread::sleep_for(1500ms);
  MeetingReport report = session->stop();

  auto row = store->meeting(id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, MeetingState::complete());
  ASSERT_EQ((*row)->tracks.size(), 2u);
  EXPECT_EQ((*row)->tracks[0].file, "mic.flac");
  EXPECT_EQ((*row)->tracks[1].file, "system.flac");
  ASSERT_EQ(report.outcomes.size(), 1u);
  EXPECT_EQ(meeting_copy(report.outcomes), "Meeting saved.");

  auto utterances = store->utterances(id);
  ASSERT_TRUE(utterances);
  bool mic = false, system = false;
  for (size_t i = 0; i < utterances->size(); ++i) {
    const Utterance& u = (*utterances)[i];
    (u.track == SpoolTrack::Microphone ? mic : system) = true;
    if (i > 0) {
      EXPECT_LE((*utterances)[i - 1].host_ms.start, u.host_ms.start);
    }
  }
  EXPECT_TRUE(mic);
  EXPECT_TRUE(system);
  auto gaps = store->gaps(id);
  ASSERT_TRUE(gaps);
  bool paused = false;
  for (const auto& g : *gaps) paused = paused || g.kind == GapKind::Paused;
  EXPECT_TRUE(paused);

  log::ScopedCapture logs;
  pipeline_runner::TracingTraceSink sink;
  sink.record_meeting(meeting_trace_from(report));
  EXPECT_EQ(logs->events_with("meeting_complete").size(), 1u);
}

// A tone on both tracks, paused for two seconds: each track's paused gap starts where
// the press was and is as long as the pause, though a track's thread reaches the audio
// of the press a moment later.
TEST(SessionServices, APausesGapStartsAtThePressAndLastsThePause) {
  if (!std::getenv("DRAVO_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/with-services";
  lmdb::testing::TempDir dir;
  const std::string wav = (dir.path() / "tone.wav").string();
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 " + wav + " synth 8 sine 440 vol 0.3").c_str()), 0);
  std::shared_ptr<LmdbMeetingStore> store = testing::open_store(dir.path() / "store");
  ASSERT_TRUE(store);
  MeetingConfig c = testing::real_tracks_config(store, std::make_shared<FixtureModel>());
  const std::string id = c.meeting_id;
  const auto clock = c.clock;

  auto session = MeetingSession::start(std::move(c));
  ASSERT_TRUE(session);
  auto handle = session->handle();
  std::thread mic([&] { std::system(("paplay --latency-msec=1000 -d dravo_mic_feed " + wav).c_str()); });
  std::thread system([&] { std::system(("paplay --latency-msec=1000 -d dravo_speakers " + wav).c_str()); });
  std::this_thread::sleep_for(2500ms);
  const uint64_t pressed = clock->host_ms();
  handle.pause();
  std::this_thread::sleep_for(2s);
  const uint64_t resumed = clock->host_ms();
  handle.resume();
  std::this_thread::sleep_for(1500ms);
  (void)session->stop();
  mic.join();
  system.join();

  auto gaps = store->gaps(id);
  ASSERT_TRUE(gaps);
  for (SpoolTrack track : {SpoolTrack::Microphone, SpoolTrack::System}) {
    std::vector<GapEvent> paused;
    for (const auto& g : *gaps)
      if (g.kind == GapKind::Paused && g.track == track) paused.push_back(g);
    ASSERT_EQ(paused.size(), 1u) << track_word(track);
    const GapEvent& g = paused[0];
    // A gap's time is that of the audio before it, stamped where its block ended: up to a
    // block (tens of ms) after the press.
    const int64_t start_off = static_cast<int64_t>(g.at_ms) - static_cast<int64_t>(pressed);
    const int64_t length_off =
        static_cast<int64_t>((g.range.end - g.range.start) / 16) - static_cast<int64_t>(resumed - pressed);
    EXPECT_GE(start_off, -40) << track_word(track);
    EXPECT_LE(start_off, 150) << track_word(track);
    EXPECT_GE(length_off, -60) << track_word(track);
    EXPECT_LE(length_off, 60) << track_word(track);
  }
}

}  // namespace
}  // namespace dravo::meeting
