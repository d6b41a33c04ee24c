// Permission guidance: four rows (microphone, accessibility, meeting audio,
// notifications) in plain sentences with the fixes the interface offers, the meeting-
// audio row from the test's remembered outcome (app/lifecycle/permission_tasks.h runs
// the test), opening the desktop's settings for a pane, and the Accessibility reset.
//
// The row builders are pure; `build_snapshot` and the probes block briefly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/neighbours.h"
#include "app/lifecycle/permission_tasks.h"
#include "core/base/child_process.h"
#include "core/base/result.h"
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

// What the notification server answered: a server that answers counts as allowing.
enum class NotificationStatus : uint8_t { Authorized, Denied, NotDetermined, QueryFailed };

PermissionItem microphone_item(bool device_present, capture::MicAuthorization status);
// How the paste keystroke reaches the focused window on this desktop.
enum class PasteRoute : uint8_t {
  X11,              // XTest on the X display
  XWayland,         // XTest on a Wayland desktop: X11 (XWayland) windows only
  RemoteDesktop,    // the desktop's remote-control portal
  VirtualKeyboard,  // the compositor's virtual keyboard (wlroots compositors)
  ClipboardOnly,    // nothing can send it
};
PermissionItem accessibility_item(bool trusted, PasteRoute route = PasteRoute::X11);
PermissionItem meeting_audio_item(commands::MeetingAudioTestResult::Value last);
PermissionItem notifications_item(NotificationStatus status);

// {"items":[{"kind", "copy":{"state","headline","detail","fixes"}}]}
std::string snapshot_json(const PermissionSnapshot& snapshot);

struct PermissionProbes {
  std::function<capture::MicProbe()> microphone;
  std::function<bool()> accessibility_trusted;
  std::function<NotificationStatus()> notifications;
  std::function<PasteRoute()> paste_route;  // empty: X11
};
// This session's paste route, and whether the keystroke can be sent through it now
// (the Accessibility row and attention item).
PasteRoute session_paste_route();
bool paste_keystroke_trusted();
// The live probes: the sound server, the X display's input extensions, the
// notification server on the session bus.
PermissionProbes system_probes();
// Reads the meeting-audio row from the process's test result (meeting_audio_test_result).
PermissionSnapshot build_snapshot(const PermissionProbes& probes);

// The one way this program runs another (the time-limited child runner).
using Runner = std::function<Result<ChildExit, Error>(const ChildCommand&)>;
Runner child_runner();

enum class SystemPane : uint8_t {
  Microphone,
  Accessibility,
  Notifications,
  MeetingAudio,
  Calendars,
  Keyboard,
  Storage
};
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
