// A meeting session with its speaker lane over the speaker subsystem's stand-in models.
#include "core/meeting/speakers/session_lane.h"

#include <gtest/gtest.h>

#include "core/meeting/session/session_test_support.h"
#include "core/speaker/speaker_test_support.h"

namespace dravo::meeting {
namespace {

using namespace testing;

// Owns the model fixtures that its loaders read. A loader captures `this`, so the object must
// outlive every session started with it.
struct Models {
  std::unique_ptr<speaker::testing::FixtureModel> encoder =
      speaker::testing::fixture_model(speaker::encoder_row(), "encoder.onnx");
  std::unique_ptr<speaker::testing::FixtureModel> segmenter =
      speaker::testing::fixture_model(speaker::segmenter_row(), "segmenter.onnx");

  // Loads the models; fails from call `fail_from` on (counted from 0).
  speaker::SpeakerLoader loader(std::shared_ptr<int> calls, int fail_from = 1000) {
    return [this, calls, fail_from]() -> Result<speaker::SpeakerModels, speaker::SpeakerLaneError> {
      // The counter is shared with the test and goes up on failed calls too. With `fail_from` 1,
      // call 0 loads and call 1 fails.
      if ((*calls)++ >= fail_from)
        return Err(speaker::SpeakerLaneError{speaker::SpeakerLaneError::Kind::EncoderFailed, "bad model file"});
      auto m = speaker::load_speaker_models(encoder->row, encoder->origin(), segmenter->row, segmenter->origin());
      if (!m) return Err(speaker::SpeakerLaneError::from(m.error()));
      return std::move(*m);
    };
  }
};

// Four seconds of a voice over the level the stand-in segmenter reads as speech, then
// a second of silence.
void append_stretch(std::vector<float>& track, const std::vector<float>& voice) {
  // Reads voice samples 64000 to 127999, so the voice needs at least 128000 of them. The offset
  // lifts the level: a voice sample of 0.5 becomes 0.125.
  for (size_t i = 0; i < 64000; ++i) track.push_back(0.1f + 0.05f * voice[64000 + i]);
  track.insert(track.end(), 16000, 0.0f);
}

// Runs a whole session with two voices on the system track and silence on the microphone.
// `settings.voices` stays null, so nobody can be named, yet the voices must still be separated and
// all the passes must run.
TEST(SessionSpeakerLane, TwoFarSideVoicesAreSettledAfterTheStop) {
  SessionRig rig;
  Models models;
  auto calls = std::make_shared<int>(0);
  SessionSpeakerSettings settings;
  settings.space = "resnet34lm";
  settings.loader = models.loader(calls);
  MeetingConfig config = rig.config();
  config.speaker_models = speaker_lane_source(settings);
  config.speaker_passes = speaker_passes(settings);
  config.timings.speaker_join_budget = std::chrono::minutes(1);  // the workers always finish here
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);

  const auto a = speaker::testing::speech(false);
  const auto b = speaker::testing::speech(true);
  std::vector<float> track;
  // Each voice speaks twice in a row, so a correct result is two speakers and not one per stretch.
  for (const auto* voice : {&a, &a, &b, &b}) append_stretch(track, *voice);
  // Four stretches of 80000 samples give 320000, pushed as 200 blocks of 1600. The microphone gets
  // a silent block of the same size each time, so both tracks advance together.
  for (size_t at = 0; at < track.size(); at += 1600) {
    rig.opener->system().push_samples(
        std::vector<float>(track.begin() + at, track.begin() + std::min(track.size(), at + 1600)));
    rig.opener->mic().push(1600, 0.0f);
  }
  auto report = session->stop();

  EXPECT_EQ(*calls, 2);  // one load per track
  ASSERT_TRUE(report.speaker_lane);
  EXPECT_FALSE(report.speaker_lane->unavailable) << *report.speaker_lane->unavailable;
  EXPECT_EQ(report.speaker_lane->spans, 6u);
  EXPECT_EQ(report.speaker_lane->dropped, 0u);
  EXPECT_TRUE(report.speaker_lane->settled);
  EXPECT_EQ(report.speaker_count, 2u);
  std::vector<std::string> passes;
  for (const auto& p : report.post_stop_passes) passes.push_back(p.pass);
  EXPECT_EQ(passes, (std::vector<std::string>{"repairs", "refine", "compress", "finalize", "voices"}));
}

// The microphone's models load and the system track's do not. The session must still start and
// stop normally, with the failure kept in the report.
TEST(SessionSpeakerLane, ModelsFailingForTheSecondTrackLeaveNoLaneAtAll) {
  SessionRig rig;
  Models models;
  auto calls = std::make_shared<int>(0);
  SessionSpeakerSettings settings;
  settings.space = "resnet34lm";
  settings.loader = models.loader(calls, 1);
  MeetingConfig config = rig.config();
  config.speaker_models = speaker_lane_source(settings);
  auto session = MeetingSession::start(std::move(config));
  ASSERT_TRUE(session);
  auto report = session->stop();
  const std::string text = "the speaker encoder is unavailable: bad model file";
  ASSERT_FALSE(report.outcomes.empty());
  // The loader's text has to reach the outcome unchanged, and it must be the first outcome listed.
  EXPECT_EQ(report.outcomes.front(), (MeetingOutcome{MeetingOutcome::SpeakerUnavailable{text}}));
  ASSERT_TRUE(report.speaker_lane);
  EXPECT_EQ(report.speaker_lane->unavailable, text);
  EXPECT_EQ(report.speaker_lane->spans, 0u);
  // The missing lane is recorded as an outcome but adds nothing to the meeting's copy, which still
  // reads as a plain save.
  EXPECT_EQ(meeting_copy(report.outcomes), "Meeting saved.");
}

}  // namespace
}  // namespace dravo::meeting
