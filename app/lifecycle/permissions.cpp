/*
 * Builds the rows of the permission screen and starts the outside programs behind its actions.
 * build_snapshot asks the probes, reads the last meeting-audio result and passes each answer to
 * the function that picks a row's state, wording and fixes; snapshot_json then writes the rows as
 * JSON. open_system_pane and run_reset start programs only through the Runner they are given. The
 * one piece of shared state read here is the process-wide meeting-audio cell, so a test changes
 * the next snapshot and not one already built.
 */
#include "app/lifecycle/permissions.h"

#include <array>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/base/log.h"

namespace dravo::app::lifecycle {

namespace {

using capture::MicAuthorization;
using Fix = PermissionFix;
using State = PermissionState;

constexpr std::string_view kTarget = "dravo_app::permission_guidance";
// This table and the two after it are indexed by the enumerator's numeric value, without a bounds
// check. A new or moved enumerator needs the same change here, or the JSON carries a wrong name or
// the read runs past the end.
constexpr std::array<std::string_view, 4> kKindNames = {"microphone", "accessibility", "notifications", "meetingAudio"};
constexpr std::array<std::string_view, 6> kStateNames = {"granted",    "granted_no_device", "denied",
                                                         "restricted", "not_determined",    "unknown"};
constexpr std::array<std::string_view, 4> kFixNames = {"openSettings", "request", "test", "testAgain"};

// The settings panes of the desktops' settings applications, tried in this order.
struct PaneCommand {
  // One settings program with the page argument it takes for each SystemPane value. Two panes may
  // share a page, as the first and fourth do in both rows.
  std::string_view program;
  std::array<std::string_view, 7> panes;  // by SystemPane
};
// The order is the preference: where both programs are installed, gnome-control-center is the one
// opened.
constexpr std::array<PaneCommand, 2> kPaneTable = {{
    {"gnome-control-center",
     {"sound", "universal-access", "notifications", "sound", "online-accounts", "keyboard", "info-overview"}},
    {"systemsettings",
     {"kcm_pulseaudio", "kcm_access", "kcm_notifications", "kcm_pulseaudio", "kcm_kaccounts", "kcm_keyboard",
      "kcm_about-distro"}},
}};

}  // namespace

// Maps the authorization to a row. device_present changes the state only under Granted: true gives
// Granted, false gives GrantedNoDevice. For Denied, NotDetermined and Unknown it only picks the
// sentence appended to the detail, and the Restricted row does not mention the device at all.
PermissionItem microphone_item(bool device_present, MicAuthorization status) {
  const std::string device =
      device_present ? "Dravo can see a microphone device." : "No microphone device is currently connected.";
  switch (status) {
    case MicAuthorization::Granted:
      if (device_present)
        return {PermissionKind::Microphone,
                State::Granted,
                "Microphone: granted",
                "Dravo may use the microphone. " + device,
                {}};
      return {PermissionKind::Microphone,
              State::GrantedNoDevice,
              "Microphone: granted, but no device found",
              "Dravo may use the microphone, but no input device is connected. Plug one in, or check your system's "
              "default input.",
              {}};
    case MicAuthorization::Denied:
      return {PermissionKind::Microphone,
              State::Denied,
              "Microphone: denied",
              "Microphone access was denied. Dictation cannot hear you until you allow it. " + device,
              {Fix::OpenSettings}};
    // No fix is offered here, since the system's question comes with the first use of the
    // microphone.
    case MicAuthorization::NotDetermined:
      return {PermissionKind::Microphone,
              State::NotDetermined,
              "Microphone: not yet requested",
              "Not asked yet. Dravo asks the first time it opens the microphone, for a mic test or your first "
              "dictation. " +
                  device,
              {}};
    case MicAuthorization::Restricted:
      return {PermissionKind::Microphone,
              State::Restricted,
              "Microphone: restricted",
              "A system policy blocks the microphone, such as parental controls or a work profile. An administrator "
              "may need to change it in the desktop's settings.",
              {Fix::OpenSettings}};
    // Leaves the switch for the row below, which also catches a value outside the enumerators. It
    // says outright that this is no denial, and offers no fix.
    case MicAuthorization::Unknown: break;
  }
  return {PermissionKind::Microphone,
          State::Unknown,
          "Microphone: couldn't check",
          "This system cannot report microphone access, so this is not a denial. " + device,
          {}};
}

// The route decides which wording applies and whether `trusted` counts at all. X11 goes straight
// to the shared ending, where `trusted` picks the row; RemoteDesktop and VirtualKeyboard have
// their own text for both answers. None of these rows carries a fix, so the detail has to tell the
// user what to do.
PermissionItem accessibility_item(bool trusted, PasteRoute route) {
  constexpr std::string_view kHeadlineOn = "Accessibility: granted";
  constexpr std::string_view kHeadlineOff = "Accessibility: not granted";
  // Derives the state from `on` and takes the headline separately, so each caller has to pass the
  // two in agreement: true with kHeadlineOn, false with kHeadlineOff.
  auto row = [](bool on, std::string_view headline, std::string detail) {
    return PermissionItem{PermissionKind::Accessibility,
                          on ? State::Granted : State::Denied,
                          std::string(headline),
                          std::move(detail),
                          {}};
  };
  switch (route) {
    case PasteRoute::X11: break;
    case PasteRoute::XWayland:
      if (trusted)
        return row(true, kHeadlineOn,
                   "Dictated text is pasted directly at the cursor in X11 (XWayland) windows. This desktop lets Dravo "
                   "send keys to no other window: there the text goes to the clipboard, so paste it yourself with "
                   "Ctrl+V.");
      // Without trust, XWayland shares the general clipboard text at the end of the function.
      break;
    case PasteRoute::RemoteDesktop:
      if (trusted)
        return row(true, kHeadlineOn,
                   "Dictated text is pasted directly at the cursor: the desktop lets Dravo send the paste keystroke.");
      return row(false, kHeadlineOff,
                 "The desktop has not let Dravo send the paste keystroke, so dictated text goes to the clipboard: "
                 "paste it yourself with Ctrl+V. Allow Dravo's remote-control request when the desktop asks; it asks "
                 "again when Dravo starts.");
    case PasteRoute::VirtualKeyboard:
      if (trusted)
        return row(true, kHeadlineOn,
                   "Dictated text is pasted directly at the cursor: the compositor lets Dravo send the paste "
                   "keystroke.");
      return row(false, kHeadlineOff,
                 "The compositor no longer offers Dravo its virtual keyboard, so dictated text goes to the "
                 "clipboard: paste it yourself with Ctrl+V.");
    // `trusted` is ignored on this route: even with true the row reads not granted, because no
    // keystroke can be sent.
    case PasteRoute::ClipboardOnly:
      return row(false, kHeadlineOff,
                 "This desktop lets no application send the paste keystroke, so Dravo puts dictated text on the "
                 "clipboard: paste it yourself with Ctrl+V.");
  }
  if (trusted) return row(true, kHeadlineOn, "Dictated text is pasted directly at the cursor.");
  // Nothing on this desktop grants it: the display lacks the input extensions.
  return row(false, kHeadlineOff,
             "Without this, Dravo puts dictated text on the clipboard, so paste it yourself with Ctrl+V.");
}

// Shows the last stored test result and runs nothing itself. A test that fails with an error
// stores nothing, so this row then stays as it was before that test.
PermissionItem meeting_audio_item(commands::MeetingAudioTestResult::Value last) {
  using Last = commands::MeetingAudioTestResult::Value;
  switch (last) {
    case Last::Works:
      return {PermissionKind::MeetingAudio,
              State::Granted,
              "Meeting audio: works",
              "Dravo heard this computer. Meetings will record both sides.",
              {Fix::TestAgain}};
    // Silence is shown as Denied so that the row offers a way out: the settings first, then
    // another test.
    case Last::Silent:
      return {PermissionKind::MeetingAudio,
              State::Denied,
              "Meeting audio: silent",
              "Dravo heard nothing. Check the sound output in the desktop's settings, then test again.",
              {Fix::OpenSettings, Fix::TestAgain}};
    case Last::NotTested: break;
  }
  return {PermissionKind::MeetingAudio,
          State::NotDetermined,
          "Meeting audio: not tested",
          "Meetings can record what this computer plays, like the other side of a call.",
          {Fix::Test}};
}

// Request is offered only while the question is still open. After a denial the row points to the
// settings instead, and a failed query offers nothing.
PermissionItem notifications_item(NotificationStatus status) {
  switch (status) {
    case NotificationStatus::Authorized:
      return {PermissionKind::Notifications,
              State::Granted,
              "Notifications: allowed",
              "Dravo can tell you about updates and dictation problems.",
              {}};
    case NotificationStatus::Denied:
      return {PermissionKind::Notifications,
              State::Denied,
              "Notifications: off",
              "Turn on notifications in the desktop's settings to hear about updates and dictation problems.",
              {Fix::OpenSettings}};
    case NotificationStatus::NotDetermined:
      return {PermissionKind::Notifications,
              State::NotDetermined,
              "Notifications: not yet requested",
              "Allow notifications so Dravo can tell you about updates and dictation problems.",
              {Fix::Request}};
    case NotificationStatus::QueryFailed: break;
  }
  // No notification server answered on the session bus.
  return {PermissionKind::Notifications,
          State::Unknown,
          "Notifications: couldn't check",
          "Dravo can't read the notification setting on this desktop.",
          {}};
}

// Writes an object whose "items" array has one object per row, in the snapshot's order. Each holds
// "kind" and a nested "copy" with state, headline, detail and fixes. A granted microphone gives
// kind "microphone", state "granted" and an empty fixes array, so the key is present even when
// there is nothing to fix.
std::string snapshot_json(const PermissionSnapshot& snapshot) {
  json::Writer w;
  w.begin_object().key("items").begin_array();
  for (const PermissionItem& item : snapshot) {
    w.begin_object();
    w.key("kind").value(kKindNames[static_cast<size_t>(item.kind)]);
    w.key("copy").begin_object();
    w.key("state").value(kStateNames[static_cast<size_t>(item.state)]);
    w.key("headline").value(item.headline);
    w.key("detail").value(item.detail);
    w.key("fixes").begin_array();
    for (Fix f : item.fixes) w.value(kFixNames[static_cast<size_t>(f)]);
    w.end_array();
    // This closes "copy", and the call after it closes the row; the begin and end calls have to
    // stay paired.
    w.end_object();
    w.end_object();
  }
  w.end_array().end_object();
  return w.text();
}

// Gathers the answers first, then builds the rows. A device counts as present only if the query
// worked and found one, so a failed query with a Granted status gives "granted, but no device
// found". paste_route is the only probe tested before its call; when it is empty, X11 stands in,
// whose text depends on `trusted` alone.
PermissionSnapshot build_snapshot(const PermissionProbes& probes) {
  const capture::MicProbe mic = probes.microphone();
  const bool trusted = probes.accessibility_trusted();
  const commands::MeetingAudioTestResult::Value audio = commands::meeting_audio_test_result().get();
  const NotificationStatus notifications = probes.notifications();
  // The sound server names no default source: nothing to record from.
  const bool device_present = mic.device_query_ok && mic.device_found;
  const PasteRoute route = probes.paste_route ? probes.paste_route() : PasteRoute::X11;
  // This is the order of the rows in the JSON. It differs from kKindNames, where notifications
  // come before meetingAudio, so a row is identified by its kind and not by its position.
  return {microphone_item(device_present, mic.status), accessibility_item(trusted, route), meeting_audio_item(audio),
          notifications_item(notifications)};
}

// Uses the first settings program that `find` knows and stops there: if starting it fails, the
// error is returned and the next program is not tried. For the pane with value 1 and
// gnome-control-center, the command is setsid with the arguments --fork, the program's path and
// universal-access.
Status<std::string> open_system_pane(SystemPane pane, const Runner& run, const ProgramLookup& find) {
  for (const PaneCommand& command : kPaneTable) {
    const std::optional<std::filesystem::path> program = find(command.program);
    if (!program) continue;
    // The settings window outlives the runner's time limit: setsid starts it in a
    // session of its own and returns at once.
    const std::optional<std::filesystem::path> setsid = find("setsid");
    if (!setsid) return Err(std::string("Could not open Settings: setsid was not found"));
    ChildCommand child;
    child.program = *setsid;
    child.args = {"--fork", program->string(), std::string(command.panes[static_cast<size_t>(pane)])};
    child.leaves_program = true;
    auto ran = run(child);
    // An error here means the runner gave no outcome at all, while the check below handles a
    // program that ran and ended badly. With --fork the exit status is that of setsid, so 0 says
    // the launch was handed over, not that the window appeared.
    if (!ran) return Err(fmt::format("Could not open Settings: {}", ran.error().to_string()));
    if (!ran->exited_with(0))
      return Err(fmt::format("Could not open Settings: {} {}", command.program, ran->describe(child.time_limit)));
    return {};
  }
  return Err(std::string("Could not open Settings: no desktop settings application was found"));
}

// Runs the given program and succeeds only on exit status 0. The caller gets one fixed message for
// every failure, while the actual outcome goes to the log, so that log line is where to look for
// the cause.
Status<std::string> run_reset(const Runner& run, const std::filesystem::path& program, std::vector<std::string> args) {
  ChildCommand child;
  child.program = program;
  child.args = std::move(args);
  auto ran = run(child);
  // `ran` holds either an outcome or an error, so it is tested before one of them is read.
  const std::string outcome = ran ? ran->describe(child.time_limit) : ran.error().to_string();
  log::info(kTarget, "accessibility reset", {{"outcome", outcome}});
  if (ran && ran->exited_with(0)) return {};
  return Err(
      std::string("Dravo couldn't reset it; remove Dravo from the desktop's accessibility settings, then add "
                  "it again."));
}

}  // namespace dravo::app::lifecycle
