// The session's post-stop speaker passes over a real store and a real session bus.
#include "core/speaker/settle_passes.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/store_test_support.h"
#include "core/meeting/transcript_test_support.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::speaker {
namespace {

using meeting::SpoolTrack;
using testing::axis;

// Runs start a million samples apart, so they never touch at the lengths used here. At 16 samples
// per millisecond, index 1 with 4000 ms spans 1000000 to 1064000.
SpeechRun run_at(uint64_t index, uint64_t ms) { return {index * 1000000, index * 1000000 + ms * 16, 0, false}; }

// Drives `refine` and then `voices` with four stored lines that two system voices speak in turn,
// plus one microphone speaker, and checks the counts, the published events and that no model is
// requested.
TEST(SettlePasses, RefinesSystemReportsWritesMicrophoneRowsAndNames) {
  lmdb::testing::TempDir dir;
  std::shared_ptr<meeting::LmdbMeetingStore> store{meeting::testing::open_store(dir.path()).release()};
  const std::string id = meeting::testing::id_at(4);
  auto row = meeting::testing::row(id, 1000);
  row.state = meeting::MeetingState::complete();
  ASSERT_TRUE(store->insert_meeting(row));
  SpeakerReport lane;
  lane.system = true;
  std::vector<meeting::Utterance> lines;
  for (uint64_t i = 0; i < 4; ++i) {
    const TrackId track = static_cast<TrackId>(i % 2);
    // Tracks are added in id order, so the index equals the track id: track 0 takes runs 0 and 2,
    // track 1 takes runs 1 and 3.
    if (lane.tracks.size() <= track) lane.tracks.push_back({track, {}, 0, {}});
    lane.tracks[track].runs.emplace_back(run_at(i, 4000), axis(track));
    // The line covers exactly the samples of its run, which lets the settle place every line.
    const auto r = run_at(i, 4000);
    lines.push_back(meeting::testing::utterance(id, i + 1, SpoolTrack::System, {r.start, r.end}, "words"));
  }
  ASSERT_TRUE(store->write_utterance_batch(lines));

  meeting::SpeakerWorkerReport system{SpoolTrack::System, std::nullopt, 4, 2, 0, 2, {}, lane};
  // Its `detail` is empty, and it goes first in the list below to show that the loop carries on
  // past it.
  meeting::SpeakerWorkerReport without_detail{SpoolTrack::System, std::nullopt, 0, 0, 0, 0, {}, {}};
  meeting::SpeakerWorkerReport mic{SpoolTrack::Microphone, std::nullopt, 1, 1, 0, 1, {{0, axis(7), 9000}}, {}};
  auto bus = std::make_shared<meeting::SessionBus>();
  auto events = bus->subscribe();
  const meeting::SpeakerPassContext context{id, store, bus, {}, std::nullopt};
  int model_asks = 0;
  // The factory counts its calls and offers no loader. With a null speaker store, `refine` builds
  // no provisional prints and does not read the fixed clock.
  SettlePasses passes({{}, SpeakerTuning{}, std::string("space-a"), nullptr,
                       [&] {
                         ++model_asks;
                         return std::optional<SpeakerLoader>();
                       },
                       {}, [] { return uint64_t{5000}; }});

  const auto refined = passes.refine(context, {without_detail, system, mic});
  EXPECT_TRUE(refined.ran);
  EXPECT_EQ(refined.settled, 3u);  // two far-side voices and the microphone's speaker
  const auto* voices = std::any_cast<std::vector<EstablishedVoice>>(&refined.voices);
  ASSERT_NE(voices, nullptr);
  EXPECT_EQ(voices->size(), 2u);

  std::set<std::string> rows;
  size_t utterance_events = 0;
  while (auto e = events.try_recv()) {
    if (const auto* s = std::get_if<meeting::SessionEvent::Speaker>(&e->event)) rows.insert(s->row->speaker);
    if (std::holds_alternative<meeting::SessionEvent::Utterance>(e->event)) ++utterance_events;
  }
  // A set, so a speaker published more than once still counts once; the utterance events below are
  // counted exactly, one per line.
  EXPECT_EQ(rows, (std::set<std::string>{"mic", "sys-0", "sys-1"}));
  EXPECT_EQ(utterance_events, 4u);

  // Every line has its speaker now: the voices pass has nothing to read.
  passes.voices(context, refined, true);
  EXPECT_EQ(model_asks, 0);
  // Without a usable system report nothing is settled, so `ran` stays false.
  EXPECT_FALSE(passes.refine(context, {without_detail}).ran);
}

}  // namespace
}  // namespace dravo::speaker
