// Permission guidance: four rows (microphone, accessibility, meeting audio,
// notifications) in plain sentences with the fixes the interface offers, the meeting-
// audio test's verdict and its remembered outcome, opening the desktop's settings for
// a pane, and the Accessibility reset.
//
// The row builders and the verdict are pure; `build_snapshot` and the probes block
// briefly (the meeting-audio recording 2.5 s: run it on the blocking pool). The one
// shared value, the last meeting-audio result, sits behind its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/neighbours.h"
#include "core/base/child_process.h"
#include "core/base/result.h"
#include "core/capture/capture_types.h"
#include "core/capture/mic_authorization.h"

namespace dravo::app::lifecycle {

enum class PermissionKind : uint8_t { Microphone, Accessibility, Notifications, MeetingAudio };
enum class PermissionState : uint8_t { Granted, GrantedNoDevice, Denied, Restricted, NotDetermined, Unknown };
enum class PermissionFix : uint8_t { OpenSettings, Request, Test, TestAgain };

struct PermissionItem {
  PermissionKind kind;
  PermissionState state;
  std::string headline;
  std::string detail;
  std::vector<PermissionFix> fixes;
};
using PermissionSnapshot = std::vector<PermissionItem>;

enum class MeetingAudioTestResult : uint8_t { NotTested, Silent, Works };
enum class MeetingAudioVerdict : uint8_t { Signal, AllZero, NoPackets, OpenFailed };
std::string_view verdict_name(MeetingAudioVerdict v);

// What the notification server answered: a server that answers counts as allowing.
enum class NotificationStatus : uint8_t { Authorized, Denied, NotDetermined, QueryFailed };

PermissionItem microphone_item(bool device_present, capture::MicAuthorization status);
PermissionItem accessibility_item(bool trusted);
PermissionItem meeting_audio_item(MeetingAudioTestResult last);
PermissionItem notifications_item(NotificationStatus status);

// {"items":[{"kind", "copy":{"state","headline","detail","fixes"}}]}
std::string snapshot_json(const PermissionSnapshot& snapshot);

// The process-wide outcome of the last meeting-audio test (not tested at start).
MeetingAudioTestResult last_meeting_audio_result();
void store_meeting_audio_result(MeetingAudioTestResult result);

struct PermissionProbes {
  std::function<capture::MicProbe()> microphone;
  std::function<bool()> accessibility_trusted;
  std::function<NotificationStatus()> notifications;
};
// The live probes: the sound server, the X display's input extensions, the
// notification server on the session bus.
PermissionProbes system_probes();
PermissionSnapshot build_snapshot(const PermissionProbes& probes);

// The verdict of one recording: no report of the capture at all is open_failed, no
// packets is no_packets, a peak at or below -60 dBFS (or no samples) is all_zero.
MeetingAudioVerdict meeting_audio_verdict(const capture::SourceClip& clip);
// Records the default output's monitor for 2.5 s and logs "meeting-audio test finished".
Result<MeetingAudioVerdict, capture::CaptureError> record_meeting_audio_test();

// The meeting-audio test as the interface runs it: records, remembers works (signal) or
// silent (all zero) and returns the fresh snapshot; a recording that got no audio at
// all fails with "The sound output device sent no audio.", a capture error with its text.
Result<PermissionSnapshot, std::string> run_meeting_audio_test(const PermissionProbes& probes);

// The one way this program runs another (the time-limited child runner).
using Runner = std::function<Result<ChildExit, Error>(const ChildCommand&)>;
Runner child_runner();

enum class SystemPane : uint8_t { Microphone, Accessibility, Notifications, MeetingAudio, Calendars, Keyboard, Storage };
// Finds a program on PATH; none when it is not there.
using ProgramLookup = std::function<std::optional<std::filesystem::path>(std::string_view name)>;
ProgramLookup path_lookup();
// Opens the desktop's settings on the pane (GNOME's or KDE's settings application,
// whichever is installed); "Could not open Settings: ..." on failure.
Status<std::string> open_system_pane(SystemPane pane, const Runner& run, const ProgramLookup& find);

// Runs the Accessibility reset; every failure is the one sentence.
Status<std::string> run_reset(const Runner& run, const std::filesystem::path& program, std::vector<std::string> args);

// The guidance as command bodies reach it.
class SystemPermissionGuidance final : public commands::PermissionGuidance {
 public:
  explicit SystemPermissionGuidance(PermissionProbes probes) : probes_(std::move(probes)) {}
  Result<std::string, std::string> snapshot() override { return snapshot_json(build_snapshot(probes_)); }

 private:
  PermissionProbes probes_;
};

}  // namespace dravo::app::lifecycle
