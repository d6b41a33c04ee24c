// What the application gives every meeting: the echo canceller on the microphone track
// (here on the real echo recordings), the Silero boundary detector, and the overlay in
// its meeting stage.
#include "app/meeting/start_app.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/capture/test_wav.h"
#include "core/hotkey/dictation_state.h"
#include "core/hotkey/test_fakes.h"
#include "core/meeting/echo/echo_stage.h"
#include "core/meeting/session/session.h"

namespace dravo::app::meeting {
namespace {

namespace dm = dravo::meeting;

struct Recording {
  std::vector<float> mic, loopback, processed;
};

Recording recording(const std::string& stem) {
  const std::string base = std::string(DRAVO_SHARED_DIR) + "/testdata/aec/" + stem;
  return {capture::testing::read_wav_i16(base + "_mic.wav"), capture::testing::read_wav_i16(base + "_lpb.wav"),
          capture::testing::read_wav_i16(base + "_processed.wav")};
}

// The pair through the meeting's echo stage in 10 ms chunks with equal stamps, as the two
// tracks hand them over; the microphone track as its consumers get it.
std::vector<float> through_the_stage(const Recording& r, dm::EchoStageTrace& trace) {
  dm::EchoPair echo = canceller_echo_stage();
  echo.reference->set_time_base(1000);
  std::vector<float> out;
  const auto keep = [&](std::vector<capture::StampedChunk> chunks) {
    for (auto& c : chunks) {
      EXPECT_EQ(c.start_sample, out.size());
      out.insert(out.end(), c.samples.begin(), c.samples.end());
    }
  };
  keep(echo.stage->set_time_base(1000));
  const size_t n = std::min(r.mic.size(), r.loopback.size()) / 160 * 160;
  for (size_t at = 0; at < n; at += 160) {
    capture::StampedChunk ref, mic;
    ref.samples.assign(r.loopback.begin() + at, r.loopback.begin() + at + 160);
    mic.samples.assign(r.mic.begin() + at, r.mic.begin() + at + 160);
    ref.start_sample = mic.start_sample = at;
    ref.at_ms = mic.at_ms = (at + 160) / 16;
    echo.reference->send(ref);
    keep(echo.stage->take(std::move(mic)));
  }
  keep(echo.stage->flush());
  trace = echo.stage->summary(std::nullopt);
  EXPECT_EQ(out.size(), n);
  return out;
}

double energy(const std::vector<float>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < std::min(to, x.size()); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Energy of a − b, b read 384 samples later: the published output carries the
// canceller's delay, which the stage takes out again.
double distance(const std::vector<float>& a, const std::vector<float>& b, size_t to) {
  double e = 0;
  for (size_t i = 0; i < to && i < a.size() && i + 384 < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i + 384];
    e += d * d;
  }
  return e;
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

TEST(MeetingEchoStage, FarEndSingleTalkLosesAtLeast40DbOfEchoAfterItsFirstSecond) {
  const Recording r = recording("9mkQhVtzTEy2hDk-6u2Sww_farend_singletalk");
  dm::EchoStageTrace trace;
  const auto out = through_the_stage(r, trace);
  EXPECT_EQ(trace.bypass, std::nullopt);
  EXPECT_GT(trace.blocks, 0u);
  EXPECT_EQ(trace.model_failed_blocks, 0u);
  EXPECT_GE(db(energy(r.mic, 16000, out.size()) / energy(out, 16000, out.size())), 40.0);
}

TEST(MeetingEchoStage, NearEndSingleTalkKeepsTheNearSpeechWithin3Db) {
  const Recording r = recording("DLhjtuwiEkS-68TsUVvW5g_nearend_singletalk");
  dm::EchoStageTrace trace;
  const auto out = through_the_stage(r, trace);
  EXPECT_LE(std::abs(db(energy(out, 0, out.size()) / energy(r.mic, 0, out.size()))), 3.0);
}

TEST(MeetingEchoStage, DoubleTalkComesCloserToThePublishedOutputThanTheDryMicrophone) {
  const Recording r = recording("DMTgmZwtgUilp4omPK7-OQ_doubletalk");
  dm::EchoStageTrace trace;
  const auto out = through_the_stage(r, trace);
  EXPECT_LT(distance(out, r.processed, out.size()), distance(r.mic, r.processed, out.size()));
}

TEST(MeetingInputs, EveryMeetingGetsTheCancellerAndTheSileroDetector) {
  dm::MeetingConfig config;
  fill_app_inputs(config);
  ASSERT_TRUE(config.echo_stage);
  ASSERT_TRUE(config.vad);
  auto vad = config.vad();
  EXPECT_TRUE(vad) << (vad ? "" : vad.error());
  auto echo = config.echo_stage();
  ASSERT_TRUE(echo.stage && echo.reference);
  // A working stage, not the pass-through one ("disabled").
  EXPECT_NE(echo.stage->summary(std::nullopt).bypass, dm::EchoBypass::Disabled);
}

// The meeting's overlay: shown in the meeting stage with its start, and back to idle
// (then hidden) at its end; each call bumps the overlay generation, so a dictation's
// late hide cannot close it.
TEST(MeetingOverlay, ShowsTheMeetingStageAndReturnsToIdle) {
  auto ui = std::make_shared<dravo::hotkey::testing::FakeUi>();
  auto generation = std::make_shared<std::atomic<uint64_t>>(7);
  auto slept = std::make_shared<std::atomic<int>>(0);
  MeetingOverlay overlay = meeting_overlay([ui, generation, slept] {
    return dravo::hotkey::OverlayContext{ui, generation, [slept](std::chrono::nanoseconds) { ++*slept; }};
  });
  overlay.show(1700000000123);
  auto entries = ui->entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.front().what, "show");
  const auto states = ui->payloads("dictation-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0],
            dravo::hotkey::DictationStatePayload::with_start(dravo::hotkey::DictationStage::Meeting, 1700000000123)
                .to_json());
  EXPECT_NE(states[0].find(R"("stage":"meeting")"), std::string::npos) << states[0];
  EXPECT_EQ(generation->load(), 8u);

  overlay.idle();
  ASSERT_TRUE(ui->wait_for("dictation-state", 3));  // idle at once, and again after the hide
  EXPECT_EQ(ui->count("hide"), 1u);
  const auto after = ui->payloads("dictation-state");
  EXPECT_EQ(after.front(), states[0]);
  EXPECT_EQ(after.back(), dravo::hotkey::DictationStatePayload::idle().to_json());
  EXPECT_EQ(ui->count("show"), 1u);
}

}  // namespace
}  // namespace dravo::app::meeting
