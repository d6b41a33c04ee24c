// A meeting of generated speech end to end: the live lane over stand-in models, its
// spans flushed, the settle, then the voices pass reading the FLAC at rest, on a real
// meeting store, while a person corrects a line in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/base/lmdb/test_support.h"
#include "core/meeting/speakers/settle.h"
#include "core/meeting/speakers/voices_pass.h"
#include "core/meeting/spool/compress.h"
#include "core/meeting/store/store_test_support.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/transcript_test_support.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::meeting {
namespace {

using namespace speaker;

namespace fs = std::filesystem;

// At 16 samples to the millisecond this is 5 s, so line i of the meeting starts at sample i *
// 80000.
constexpr uint64_t kStretch = 80000;  // 4 s of speech, 1 s of silence

// `ms` of a voice over the level the stand-in segmenter reads as speaker 0, from the
// stretch's start; silence after it.
void speak(std::vector<float>& track, const std::vector<float>& voice, uint64_t ms) {
  // The start is taken before anything is appended, so the resize below pads to a full stretch
  // whatever `ms` is: 4000 ms appends 64000 samples and leaves 16000 zeros. Above 5000 ms the
  // resize would cut speech off instead.
  const size_t at = track.size();
  // Reading starts 64000 samples into the voice and is not bounds-checked, so a call with 4000 ms
  // needs a voice of at least 128000 samples.
  for (size_t i = 0; i < ms * 16; ++i) track.push_back(0.1f + 0.05f * voice[64000 + i]);
  track.resize(at + kStretch, 0.0f);
}

// A publisher that keeps nothing; the test uses it only as a hook into the moment when a step
// publishes its first stored lines.
struct Bus : SpanPublisher {
  std::function<void()> on_first_publish;
  void publish_utterances(const std::vector<meeting::Utterance>&) override {
    // The hook is emptied before it runs, so a later or nested publish cannot make the person's
    // correction a second time.
    if (auto once = std::exchange(on_first_publish, {})) once();
  }
  void speaker_row(const meeting::SpeakerAssignment&) override {}
};

TEST(MeetingOfGeneratedSpeech, SettleAndVoicesLeaveFinalSpeakersAndKeepAPersonsCorrection) {
  auto encoder = speaker::testing::fixture_model(encoder_row(), "encoder.onnx");
  auto segmenter = speaker::testing::fixture_model(segmenter_row(), "segmenter.onnx");
  // It holds the two models by reference and is used twice, by the live lane and again by the
  // voices pass, so both models must outlive the whole test.
  SpeakerLoader loader = [&]() -> Result<SpeakerModels, SpeakerLaneError> {
    auto m = load_speaker_models(encoder->row, encoder->origin(), segmenter->row, segmenter->origin());
    if (!m) return Err(SpeakerLaneError::from(m.error()));
    return std::move(*m);
  };
  const auto a = speaker::testing::speech(false), b = speaker::testing::speech(true);
  std::vector<float> track;
  const std::vector<std::pair<const std::vector<float>*, uint64_t>> said = {
      {&a, 4000}, {&a, 4000}, {&b, 4000}, {&b, 4000}, {&b, 1800}};  // the last too short for the lane
  for (const auto& [voice, ms] : said) speak(track, *voice, ms);

  lmdb::testing::TempDir dir;
  auto store = meeting::testing::open_store(dir.path());
  const std::string id = meeting::testing::id_at(9);
  const fs::path folder = dir.path() / id;
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "system.pcm16", std::ios::binary);
    for (float s : track) {
      const int16_t v = meeting::to_pcm16(s);
      out.write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  auto ref = meeting::compress_track(folder / "system.pcm16", folder / "system.flac", SpoolTrack::System);
  ASSERT_TRUE(ref);
  auto row = meeting::testing::row(id, 1000);
  // The meeting must be complete, since the voices pass turns down one that is only sealed.
  row.state = meeting::MeetingState::complete();
  row.tracks = {*ref};
  ASSERT_TRUE(store->insert_meeting(row));
  std::vector<meeting::Utterance> lines;
  for (size_t i = 0; i < said.size(); ++i)
    lines.push_back(meeting::testing::utterance(id, i + 1, SpoolTrack::System,
                                                {i * kStretch, i * kStretch + said[i].second * 16}, "words"));
  ASSERT_TRUE(store->write_utterance_batch(lines));

  // The live lane over the whole track; its spans stored as the store writer would.
  auto file = meeting::TraceFile::create(folder, meeting::kSpeakerTraceFile, [] { return uint64_t{0}; });
  ASSERT_TRUE(file);
  auto [atx, arx] = rt::channel<LaneChunk>(kLaneChannelCapacity);
  // The updates are drained only after the join, so the channel needs room for those of the whole
  // run.
  auto [utx, urx] = rt::channel<SpanUpdate>(4096);
  auto lane = spawn_speaker_worker(true, std::move(arx), std::move(utx), SpeakerLaneSpec{loader, {}}, nullptr,
                                   SpeakerTraceWriter(*file));
  ASSERT_TRUE(lane);
  // Chunks of 1600 samples are 100 ms each, 250 of them for the 400000 samples, and each carries
  // its offset in the track.
  for (size_t at = 0; at < track.size(); at += 1600)
    ASSERT_TRUE(atx.send_blocking(
        LaneChunk{std::vector<float>(track.begin() + at, track.begin() + std::min(track.size(), at + 1600)), at}));
  { auto gone = std::move(atx); }
  // The sender was moved into the block above and destroyed there. The closed channel tells the
  // lane that the audio is over; with the sender still alive this join could wait forever.
  auto report = lane->join();
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->failure) << *report->failure;
  std::vector<SpanUpdate> live;
  while (auto u = urx.try_recv()) live.push_back(std::move(*u));
  const FlushContext context{id, store.get(), {}, {}, SpeakerTuning{}, std::string("space-a")};
  Bus bus;
  // This flush runs before the hook is set, so the hook is not used up here and fires during a
  // later step.
  flush_spans(context, bus, live, false, false, {});

  // A person gives line 2 to another speaker while the settle stores its spans.
  bus.on_first_publish = [&] {
    // The correction works on its own fresh copy of the transcript and stores its revisions
    // straight away, so the settle meets a change it did not make.
    auto set = store->load_set(id);
    ASSERT_TRUE(set);
    meeting::RevisionPlan plan;
    ASSERT_TRUE(
        plan.apply(*set, meeting::testing::span(SpoolTrack::System, 2, lines[1].samples, "sys-7", true, true), {}));
    ASSERT_TRUE(store->apply_revisions(*set, plan.revisions));
  };
  auto stored = store->utterances(id);
  ASSERT_TRUE(stored);
  const auto voices =
      settle(*store, context, bus, *report, SettleLocks::of(*stored), SpeakerTraceWriter(*file), {}, std::nullopt);
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0].speaker, "sys-0");
  EXPECT_EQ(voices[1].speaker, "sys-1");

  const SpeakerModelFactory models = [&] { return std::optional(loader); };
  const auto named = read_and_name(*store, context, bus, voices, models, VoiceWaits::process({}));
  EXPECT_EQ(named.outcome, VoiceOutcome::Named);
  EXPECT_EQ(named.pieces, 1u);
  ASSERT_EQ(named.fixes.size(), 1u);
  EXPECT_EQ(named.fixes[0].seq, 5u);

  auto after = store->utterances(id);
  ASSERT_TRUE(after);
  std::map<uint64_t, Attribution> by_seq;
  for (const auto& u : *after) by_seq[u.id.seq] = u.attribution;
  EXPECT_EQ(by_seq[1], Attribution::attributed("sys-0"));
  EXPECT_EQ(by_seq[2], Attribution::corrected("sys-7", true));
  EXPECT_EQ(by_seq[3], Attribution::attributed("sys-1"));
  EXPECT_EQ(by_seq[4], Attribution::attributed("sys-1"));
  EXPECT_EQ(by_seq[5], Attribution::attributed("sys-1"));
  auto rows = store->speakers(id);
  ASSERT_TRUE(rows);
  // Speakers without a voiceprint are passed over, so the comparison below also fails if sys-7,
  // which only the person used, has been given one.
  std::set<std::string> voiced;
  for (const auto& r : *rows)
    if (r.voiceprint) voiced.insert(r.speaker);
  EXPECT_EQ(voiced, (std::set<std::string>{"sys-0", "sys-1"}));

  std::ifstream trace(folder / "speaker-trace.jsonl");
  size_t refine_lines = 0;
  for (std::string line; std::getline(trace, line);)
    refine_lines += line.find("\"phase\":\"refine\"") != std::string::npos;
  EXPECT_EQ(refine_lines, 4u);  // one per run of the refined book
  std::ifstream moves(folder / "speaker-moves.jsonl");
  const std::string moved{std::istreambuf_iterator<char>(moves), std::istreambuf_iterator<char>()};
  EXPECT_NE(moved.find("voice_"), std::string::npos) << moved;
}

}  // namespace
}  // namespace dravo::meeting
