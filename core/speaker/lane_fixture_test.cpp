// The lane end to end: stand-in models loaded from bytes, espeak-ng speech, a real
// thread fed through a bounded channel, a trace file on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/speaker/lane.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::speaker {
namespace {

// Four seconds of a voice over the level the stand-in segmenter reads as speaker 0,
// then a second of silence.
void append_stretch(std::vector<float>& track, const std::vector<float>& voice) {
  for (size_t i = 0; i < 64000; ++i) track.push_back(0.1f + 0.05f * voice[64000 + i]);
  track.insert(track.end(), 16000, 0.0f);
}

TEST(SpeakerLaneWithModels, ShowsFarSideSpeakersAfterSixSecondsOfSpeech) {
  auto encoder = testing::fixture_model(encoder_row(), "encoder.onnx");
  auto segmenter = testing::fixture_model(segmenter_row(), "segmenter.onnx");
  SpeakerLaneSpec spec;
  spec.loader = [&]() -> Result<SpeakerModels, SpeakerLaneError> {
    auto m = load_speaker_models(encoder->row, encoder->origin(), segmenter->row, segmenter->origin());
    if (!m) return Err(SpeakerLaneError::from(m.error()));
    return std::move(*m);
  };
  const auto a = testing::speech(false);
  const auto b = testing::speech(true);
  std::vector<float> track;
  append_stretch(track, a);
  append_stretch(track, a);
  append_stretch(track, b);
  append_stretch(track, b);

  auto dir = std::filesystem::path(::testing::TempDir()) / "lane_fixture";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = meeting::TraceFile::create(dir, meeting::kSpeakerTraceFile, [] { return uint64_t{0}; });
  ASSERT_TRUE(file);

  auto [atx, arx] = rt::channel<LaneChunk>(kLaneChannelCapacity);
  auto [utx, urx] = rt::channel<SpanUpdate>(4096);
  auto handle =
      spawn_speaker_worker(true, std::move(arx), std::move(utx), std::move(spec), nullptr, SpeakerTraceWriter(*file));
  ASSERT_TRUE(handle);
  for (size_t at = 0; at < track.size(); at += 1600) {
    LaneChunk c{std::vector<float>(track.begin() + at, track.begin() + std::min(track.size(), at + 1600)), at};
    ASSERT_TRUE(atx.send_blocking(std::move(c)));
  }
  { auto gone = std::move(atx); }
  auto report = handle->join();
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->failure) << *report->failure;

  std::vector<TrackId> shown;
  std::vector<SpanUpdate> updates;
  while (auto u = urx.try_recv()) {
    shown.push_back(u->track);
    updates.push_back(std::move(*u));
  }
  EXPECT_EQ(shown, (std::vector<TrackId>{kUnplacedTrack, 0, 0, kUnplacedTrack, 1, 1}));
  // The re-notified first run is the span the segmenter found in the first stretch.
  EXPECT_EQ(updates[1].start, updates[0].start);
  EXPECT_EQ(updates[0].start, 855u);
  EXPECT_NEAR(static_cast<double>(updates[0].end), 64000.0, 1000.0);
  EXPECT_EQ(updates[1].voiceprint.size(), 256u);
  EXPECT_EQ(report->track_count, 2u);
  EXPECT_EQ(report->shown_count, 2u);
  EXPECT_EQ(report->spans, 6u);
  EXPECT_EQ(report->dropped, 0u);

  std::ifstream lines(dir / "speaker-trace.jsonl");
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_NE(line.find("\"phase\":\"live\""), std::string::npos);
  EXPECT_EQ(count, 6u);
}

}  // namespace
}  // namespace dravo::speaker
