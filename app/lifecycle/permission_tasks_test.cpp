// The meeting-audio test's verdicts and result keeping, over scripted recordings.
#include "app/lifecycle/permission_tasks.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/base/log_capture.h"

namespace dravo::commands {
namespace {

using Value = MeetingAudioTestResult::Value;

// `chunks` without a value leaves out the diagnostics, as when the tap never opened, while 0 means
// it opened and delivered nothing. The 120 is the first packet time that the log test expects
// back.
capture::SourceClip clip(std::vector<float> samples, std::optional<uint64_t> chunks) {
  capture::SourceClip c;
  c.samples = std::move(samples);
  if (chunks) c.diagnostics = capture::RecordingDiagnostics{120, 2400, *chunks, 0, "ok:default", {}, {}};
  return c;
}

// Hands out a copy of the same scripted result on each call, be it a clip or an error.
class ScriptedSource final : public capture::AudioSource {
 public:
  explicit ScriptedSource(capture::CaptureResult<capture::SourceClip> result) : result_(std::move(result)) {}
  capture::CaptureResult<capture::SourceClip> capture() const override { return result_; }

 private:
  capture::CaptureResult<capture::SourceClip> result_;
};

// Reads the cell at the moment of the call, so its text shows whether the result was stored before
// the snapshot was asked for. It holds a reference, so the cell has to outlive it.
class SnapshotOfResult final : public PermissionGuidance {
 public:
  explicit SnapshotOfResult(const MeetingAudioTestResult& result) : result_(result) {}
  Result<std::string, std::string> snapshot() override {
    ++snapshots;
    return std::string(result_.get() == Value::Works    ? "works"
                       : result_.get() == Value::Silent ? "silent"
                                                        : "untested");
  }
  int snapshots = 0;

 private:
  const MeetingAudioTestResult& result_;
};

// The pair of rows around the threshold fixes it from both sides: a peak of 0.001 is still silence
// and 0.0011 is signal. The row with sample 0.5 and count 0 shows that the packet count is judged
// before loudness.
TEST(MeetingAudioVerdict, FromTheRecording) {
  const struct {
    capture::SourceClip clip;
    MeetingAudioVerdict verdict;
  } cases[] = {
      {clip({0.5f, -0.5f}, std::nullopt), MeetingAudioVerdict::OpenFailed},
      {clip({}, 0), MeetingAudioVerdict::NoPackets},
      {clip({0.5f}, 0), MeetingAudioVerdict::NoPackets},
      {clip({}, 3), MeetingAudioVerdict::AllZero},
      {clip({0.0f, -0.0f, 0.0f}, 3), MeetingAudioVerdict::AllZero},
      {clip({0.0009f, -0.0005f}, 3), MeetingAudioVerdict::AllZero},       // just below -60 dBFS
      {clip({0.0f, -0.001f, 0.0005f}, 3), MeetingAudioVerdict::AllZero},  // exactly -60 dBFS
      {clip({0.0011f}, 3), MeetingAudioVerdict::Signal},                  // just above
      {clip({0.0f, -0.25f, 0.1f}, 3), MeetingAudioVerdict::Signal},       // a negative peak counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_audio_verdict(c.clip), c.verdict) << verdict_name(c.verdict);
  }
}

TEST(MeetingAudioTest, StoresWorksOrSilentAndAnswersTheSnapshot) {
  MeetingAudioTestResult result;
  SnapshotOfResult guidance(result);
  // The finished message is logged at Info, so the capture is opened at that level.
  log::ScopedCapture logs(log::Level::Info);
  auto works = run_meeting_audio_test(ScriptedSource(clip({0.3f}, 4)), result, guidance);
  ASSERT_TRUE(works) << works.error();
  EXPECT_EQ(*works, "works");
  auto finished = logs->events_with("meeting-audio test finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].target, "dravo_app::permission_guidance");
  // Text fields come back as JSON with their quotes, numbers without.
  EXPECT_EQ(finished[0].field("verdict"), "\"signal\"");
  EXPECT_EQ(finished[0].field("first_packet_ms"), "120");

  // Silence is an answer, not an error.
  auto silent = run_meeting_audio_test(ScriptedSource(clip({0.0f}, 4)), result, guidance);
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, "silent");
}

TEST(MeetingAudioTest, NoAudioFailsAndKeepsTheEarlierResult) {
  MeetingAudioTestResult result;
  // Starting from Works rather than the default makes any unwanted store visible, be it Silent or
  // a reset to NotTested.
  result.set(Value::Works);
  SnapshotOfResult guidance(result);
  // The two clips take different verdicts, NoPackets and OpenFailed, yet must end in the same
  // message.
  for (auto& recording : {clip({}, 0), clip({}, std::nullopt)}) {
    auto r = run_meeting_audio_test(ScriptedSource(recording), result, guidance);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNoOutputAudio);
    EXPECT_EQ(result.get(), Value::Works);
  }
  const capture::CaptureError lost = capture::CaptureError::device("the output went away");
  auto failed = run_meeting_audio_test(ScriptedSource(Err(lost)), result, guidance);
  ASSERT_FALSE(failed);
  // A capture error keeps its own text instead of being replaced by kNoOutputAudio.
  EXPECT_EQ(failed.error(), lost.to_string());
  EXPECT_EQ(result.get(), Value::Works);
  // None of the three failed runs may get as far as the snapshot.
  EXPECT_EQ(guidance.snapshots, 0);
}

}  // namespace
}  // namespace dravo::commands
