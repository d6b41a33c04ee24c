// The meeting-audio test of the permission screens: records what the computer plays
// (the default output's monitor) for 2.5 s, decides whether sound came through, keeps
// the process-wide last result that the permission snapshot shows, and answers the
// fresh snapshot.
//
// Blocking (a 2.5-second recording): run it on the blocking pool. The result cell is
// safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/base/neighbours.h"
#include "core/base/result.h"
#include "core/capture/sources.h"

namespace dravo::commands {

inline constexpr std::chrono::milliseconds kMeetingAudioTestLength{2500};
inline constexpr std::string_view kNoOutputAudio = "The sound output device sent no audio.";

enum class MeetingAudioVerdict : uint8_t { Signal, AllZero, NoPackets, OpenFailed };
std::string_view verdict_name(MeetingAudioVerdict verdict);  // "signal", "all_zero", ...

// The verdict of one recording: no diagnostics (the tap never opened) is open_failed,
// no delivered packet no_packets, a peak at or below -60 dBFS (or only zeros)
// all_zero, anything louder signal.
MeetingAudioVerdict meeting_audio_verdict(const capture::SourceClip& clip);

// Records `source` and logs "meeting-audio test finished"; a capture error unchanged.
capture::CaptureResult<MeetingAudioVerdict> record_meeting_audio_test(const capture::AudioSource& source);

// The last result of the test in this run, shown by the meeting-audio permission row.
class MeetingAudioTestResult {
 public:
  enum class Value : uint8_t { NotTested, Silent, Works };
  Value get() const;
  void set(Value v);

 private:
  mutable std::mutex mu_;
  Value value_ = Value::NotTested;
};
// The process's one cell.
MeetingAudioTestResult& meeting_audio_test_result();

// The whole test: records, stores works or silent, then answers `guidance`'s snapshot
// (JSON text). No packets or no tap: kNoOutputAudio, the stored result untouched.
Result<std::string, std::string> run_meeting_audio_test(const capture::AudioSource& source,
                                                        MeetingAudioTestResult& result, PermissionGuidance& guidance);

// The recording the test makes: the default output device's monitor for 2.5 s.
std::unique_ptr<capture::AudioSource> meeting_audio_source();

}  // namespace dravo::commands
