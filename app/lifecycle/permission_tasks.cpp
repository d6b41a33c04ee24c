/*
 * Judges one recording of the computer's sound and keeps the answer for the permission screen.
 * run_meeting_audio_test records through record_meeting_audio_test, which gets its verdict from
 * meeting_audio_verdict, then stores the result and asks for a snapshot. A run that brought no
 * audio returns an error before either of those two steps.
 */
#include "app/lifecycle/permission_tasks.h"

#include <algorithm>
#include <cmath>

#include "core/base/log.h"

namespace dravo::commands {
namespace {

constexpr std::string_view kTarget = "dravo_app::permission_guidance";
// -60 dBFS as the nearest sample value: a peak written as exactly -60 dBFS (0.001f,
// a hair above 0.001) counts as silence instead of missing it by the float's rounding.
constexpr float kSilentAtOrBelowPeak = 0.001f;

}  // namespace

std::string_view verdict_name(MeetingAudioVerdict verdict) {
  switch (verdict) {
    case MeetingAudioVerdict::Signal: return "signal";
    case MeetingAudioVerdict::AllZero: return "all_zero";
    case MeetingAudioVerdict::NoPackets: return "no_packets";
    case MeetingAudioVerdict::OpenFailed: return "open_failed";
  }
  // Reached only by a value outside the enumerators.
  return "open_failed";
}

// The order of the checks matters: samples are looked at only once diagnostics exist and count at
// least one packet, so a loud sample with a count of 0 is still NoPackets. Samples 0, -0.25 and
// 0.1 give a peak of 0.25 and Signal. An empty list keeps the peak at 0 and gives AllZero.
MeetingAudioVerdict meeting_audio_verdict(const capture::SourceClip& clip) {
  if (!clip.diagnostics) return MeetingAudioVerdict::OpenFailed;
  if (clip.diagnostics->chunk_count == 0) return MeetingAudioVerdict::NoPackets;
  float peak = 0;
  for (float s : clip.samples) peak = std::max(peak, std::fabs(s));
  return peak <= kSilentAtOrBelowPeak ? MeetingAudioVerdict::AllZero : MeetingAudioVerdict::Signal;
}

capture::CaptureResult<MeetingAudioVerdict> record_meeting_audio_test(const capture::AudioSource& source) {
  auto clip = source.capture();
  if (!clip) return Err(std::move(clip.error()));
  const MeetingAudioVerdict verdict = meeting_audio_verdict(*clip);
  if (clip->diagnostics) {
    log::info(kTarget, "meeting-audio test finished",
              {{"verdict", verdict_name(verdict)}, {"first_packet_ms", clip->diagnostics->first_chunk_ms}});
  } else {
    log::info(kTarget, "meeting-audio test finished", {{"verdict", verdict_name(verdict)}});
  }
  return verdict;
}

MeetingAudioTestResult::Value MeetingAudioTestResult::get() const {
  std::lock_guard lock(mu_);
  return value_;
}

void MeetingAudioTestResult::set(Value v) {
  std::lock_guard lock(mu_);
  value_ = v;
}

// The cell is created on the first call, which C++ makes safe between threads, and is never
// deleted, so threads still running at exit can use it.
MeetingAudioTestResult& meeting_audio_test_result() {
  static MeetingAudioTestResult* cell = new MeetingAudioTestResult();  // read until the process ends
  return *cell;
}

// The result is stored before the snapshot is taken, so a snapshot that reads the same cell
// already shows this run.
Result<std::string, std::string> run_meeting_audio_test(const capture::AudioSource& source,
                                                        MeetingAudioTestResult& result, PermissionGuidance& guidance) {
  auto verdict = record_meeting_audio_test(source);
  if (!verdict) return Err(verdict.error().to_string());
  switch (*verdict) {
    case MeetingAudioVerdict::NoPackets:
    case MeetingAudioVerdict::OpenFailed: return Err(std::string(kNoOutputAudio));
    case MeetingAudioVerdict::Signal: result.set(MeetingAudioTestResult::Value::Works); break;
    case MeetingAudioVerdict::AllZero: result.set(MeetingAudioTestResult::Value::Silent); break;
  }
  // A silent device is reported through the snapshot, not as an error.
  return guidance.snapshot();
}

std::unique_ptr<capture::AudioSource> meeting_audio_source() {
  return std::make_unique<capture::LoopbackSource>(std::nullopt, kMeetingAudioTestLength);
}

}  // namespace dravo::commands
