/*
 * Checks the wording, states and fixes of the guidance rows, the snapshot JSON, and the commands
 * run to open settings or reset Accessibility. Nothing here asks the desktop or starts a program:
 * constant probes, a map of installed programs and a scripted runner stand in for the live ones.
 * The meeting-audio result is the exception, since it is shared by the whole process; a test that
 * depends on it sets it before building the snapshot.
 */
#include "app/lifecycle/permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace dravo::app::lifecycle {
namespace {

using capture::MicAuthorization;
using State = PermissionState;
using Fix = PermissionFix;

// State and wording depend on the status and the device together: a missing device turns Granted
// into GrantedNoDevice, but under Denied or Unknown it only changes the last sentence of the
// detail. The Restricted detail says nothing about the device. Of these cases only Denied and
// Restricted offer a fix.
TEST(PermissionRows, MicrophoneByStatusAndDevice) {
  struct Case {
    MicAuthorization status;
    bool device;
    State state;
    std::string headline, detail;
    std::vector<Fix> fixes;
  };
  const Case cases[] = {
      {MicAuthorization::Granted,
       true,
       State::Granted,
       "Microphone: granted",
       "Dravo may use the microphone. Dravo can see a microphone device.",
       {}},
      {MicAuthorization::Granted,
       false,
       State::GrantedNoDevice,
       "Microphone: granted, but no device found",
       "Dravo may use the microphone, but no input device is connected. Plug one in, or check your system's default "
       "input.",
       {}},
      {MicAuthorization::Denied,
       false,
       State::Denied,
       "Microphone: denied",
       "Microphone access was denied. Dictation cannot hear you until you allow it. No microphone device is "
       "currently connected.",
       {Fix::OpenSettings}},
      {MicAuthorization::NotDetermined,
       true,
       State::NotDetermined,
       "Microphone: not yet requested",
       "Not asked yet. Dravo asks the first time it opens the microphone, for a mic test or your first dictation. "
       "Dravo can see a microphone device.",
       {}},
      {MicAuthorization::Restricted,
       true,
       State::Restricted,
       "Microphone: restricted",
       "A system policy blocks the microphone, such as parental controls or a work profile. An administrator may "
       "need to change it in the desktop's settings.",
       {Fix::OpenSettings}},
      {MicAuthorization::Unknown,
       false,
       State::Unknown,
       "Microphone: couldn't check",
       "This system cannot report microphone access, so this is not a denial. No microphone device is currently "
       "connected.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    PermissionItem item = microphone_item(c.device, c.status);
    EXPECT_EQ(item.kind, PermissionKind::Microphone);
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.headline, c.headline);
    EXPECT_EQ(item.detail, c.detail);
    EXPECT_EQ(item.fixes, c.fixes);
  }
}

// Builds probes that return fixed answers. The values are captured by copy, so the probes stay
// usable after this call returns. The paste route is left empty, which gives the Accessibility row
// its X11 wording; other routes are tested on accessibility_item directly.
PermissionProbes probes(MicAuthorization mic, bool device, bool trusted, NotificationStatus notifications) {
  return {[=] {
            return capture::MicProbe{true, mic, device};
          },
          [=] { return trusted; },
          [=] { return notifications; },
          {}};
}

TEST(PermissionSnapshot, ShapeAndOrderWithAnUntestedMeetingAudio) {
  // The result outlives a single test, so it is set here and not assumed to be untested still.
  commands::meeting_audio_test_result().set(commands::MeetingAudioTestResult::Value::NotTested);
  const std::string json =
      snapshot_json(build_snapshot(probes(MicAuthorization::Granted, true, false, NotificationStatus::QueryFailed)));
  // Compared as a whole string so that row order and key order are fixed as well. Meeting audio
  // comes before notifications, unlike in PermissionKind, so the order cannot be taken from the
  // enum values.
  EXPECT_EQ(
      json,
      R"({"items":[)"
      R"({"kind":"microphone","copy":{"state":"granted","headline":"Microphone: granted","detail":"Dravo may use the microphone. Dravo can see a microphone device.","fixes":[]}},)"
      R"({"kind":"accessibility","copy":{"state":"denied","headline":"Accessibility: not granted","detail":"Without this, Dravo puts dictated text on the clipboard, so paste it yourself with Ctrl+V.","fixes":[]}},)"
      R"({"kind":"meetingAudio","copy":{"state":"not_determined","headline":"Meeting audio: not tested","detail":"Meetings can record what this computer plays, like the other side of a call.","fixes":["test"]}},)"
      R"({"kind":"notifications","copy":{"state":"unknown","headline":"Notifications: couldn't check","detail":"Dravo can't read the notification setting on this desktop.","fixes":[]}}]})");
}

TEST(PermissionSnapshot, MeetingAudioRowFollowsTheLastTest) {
  struct Case {
    commands::MeetingAudioTestResult::Value result;
    std::string fragment;
  };
  for (
      const Case& c :
      {Case{
           commands::MeetingAudioTestResult::Value::Works,
           R"({"state":"granted","headline":"Meeting audio: works","detail":"Dravo heard this computer. Meetings will record both sides.","fixes":["testAgain"]})"},
       Case{
           commands::MeetingAudioTestResult::Value::Silent,
           R"({"state":"denied","headline":"Meeting audio: silent","detail":"Dravo heard nothing. Check the sound output in the desktop's settings, then test again.","fixes":["openSettings","testAgain"]})"}}) {
    // No probe carries this value: build_snapshot reads it from the process's result, so it must
    // be set before the snapshot is built.
    commands::meeting_audio_test_result().set(c.result);
    const std::string json =
        snapshot_json(build_snapshot(probes(MicAuthorization::Granted, true, true, NotificationStatus::Authorized)));
    EXPECT_NE(json.find(R"("kind":"meetingAudio","copy":)" + c.fragment), std::string::npos) << json;
    EXPECT_NE(json.find(R"("headline":"Notifications: allowed")"), std::string::npos);
    EXPECT_NE(json.find(R"("headline":"Accessibility: granted")"), std::string::npos);
  }
  // The last case leaves Silent behind; this puts the shared result back for tests that run later
  // in the same process.
  commands::meeting_audio_test_result().set(commands::MeetingAudioTestResult::Value::NotTested);
}

// A sound server that names no default source: the row says no microphone is there,
// never that access was not requested (nothing is requested on this desktop).
TEST(PermissionSnapshot, NoDefaultSourceIsNoDeviceNotAnUnaskedPermission) {
  const std::string json =
      snapshot_json(build_snapshot(probes(MicAuthorization::Granted, false, true, NotificationStatus::Authorized)));
  // The access itself counts as granted and only the device is missing, so the state is
  // granted_no_device and not denied or not_determined.
  EXPECT_NE(json.find(R"("state":"granted_no_device","headline":"Microphone: granted, but no device found")"),
            std::string::npos)
      << json;
  // Searches the whole JSON for words from the NotDetermined headline, so they may not turn up in
  // another row either.
  EXPECT_EQ(json.find("not yet requested"), std::string::npos) << json;
}

// The Accessibility row says in this desktop's words what reaches the focused window.
TEST(PermissionSnapshot, AccessibilityRowByPasteRoute) {
  // detail_start holds only the opening words of the detail, enough to tell the routes apart
  // without repeating the full text.
  struct Case {
    PasteRoute route;
    bool trusted;
    State state;
    std::string detail_start;
  };
  for (const Case& c : {
           // The full stop is part of the check: the XWayland, portal and virtual keyboard
           // sentences go on after "cursor", so they would not match this one.
           Case{PasteRoute::X11, true, State::Granted, "Dictated text is pasted directly at the cursor."},
           Case{PasteRoute::XWayland, true, State::Granted,
                "Dictated text is pasted directly at the cursor in X11 (XWayland) windows."},
           Case{PasteRoute::XWayland, false, State::Denied, "Without this, Dravo puts dictated text"},
           Case{PasteRoute::RemoteDesktop, true, State::Granted,
                "Dictated text is pasted directly at the cursor: the desktop lets Dravo send the paste keystroke."},
           Case{PasteRoute::RemoteDesktop, false, State::Denied,
                "The desktop has not let Dravo send the paste keystroke"},
           Case{PasteRoute::VirtualKeyboard, true, State::Granted,
                "Dictated text is pasted directly at the cursor: the compositor lets Dravo send the paste keystroke."},
           Case{PasteRoute::VirtualKeyboard, false, State::Denied,
                "The compositor no longer offers Dravo its virtual keyboard"},
           Case{PasteRoute::ClipboardOnly, true, State::Denied,
                "This desktop lets no application send the paste keystroke"},
       }) {
    // Packs route and trust into one number: RemoteDesktop is 2, so its trusted case traces as 5
    // and its untrusted case as 4. ClipboardOnly with trust true traces as 9, and it must still be
    // denied because the route outweighs the flag.
    SCOPED_TRACE(static_cast<int>(c.route) * 2 + c.trusted);
    const PermissionItem item = accessibility_item(c.trusted, c.route);
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.headline, c.state == State::Granted ? "Accessibility: granted" : "Accessibility: not granted");
    // rfind with position 0 can match only at the very start, so a result of 0 means the detail
    // begins with these words; a later occurrence gives npos.
    EXPECT_EQ(item.detail.rfind(c.detail_start, 0), 0u) << item.detail;
    EXPECT_TRUE(item.fixes.empty());
  }
}

// Every row in every state reads as a sentence for the user: no build talk, no identifiers, no
// wire names of the states.
TEST(PermissionRows, NoDeveloperWordsInAnyState) {
  // Collects every combination listed below: 10 microphone rows, 10 accessibility rows, 3
  // meeting-audio rows and 4 notification rows, 27 in all. The lists are written out by hand, so a
  // new enum value is covered only once it is added here.
  std::vector<PermissionItem> rows;
  for (MicAuthorization status : {MicAuthorization::Granted, MicAuthorization::Denied, MicAuthorization::NotDetermined,
                                  MicAuthorization::Restricted, MicAuthorization::Unknown})
    for (bool device : {true, false}) rows.push_back(microphone_item(device, status));
  for (PasteRoute route : {PasteRoute::X11, PasteRoute::XWayland, PasteRoute::RemoteDesktop,
                           PasteRoute::VirtualKeyboard, PasteRoute::ClipboardOnly})
    for (bool trusted : {true, false}) rows.push_back(accessibility_item(trusted, route));
  for (auto last : {commands::MeetingAudioTestResult::Value::Works, commands::MeetingAudioTestResult::Value::Silent,
                    commands::MeetingAudioTestResult::Value::NotTested})
    rows.push_back(meeting_audio_item(last));
  for (NotificationStatus status : {NotificationStatus::Authorized, NotificationStatus::Denied,
                                    NotificationStatus::NotDetermined, NotificationStatus::QueryFailed})
    rows.push_back(notifications_item(status));
  for (const PermissionItem& row : rows) {
    for (const std::string& text : {row.headline, row.detail}) {
      SCOPED_TRACE(text);
      EXPECT_FALSE(text.empty());
      // These are case-sensitive substring matches, so "build" also rejects "building". The
      // underscore catches wire names such as not_determined and granted_no_device.
      for (std::string_view word : {"build", "`", "_", "unknown"})
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
  }
}

// A runner that records what it was asked and answers as scripted.
struct ScriptedRunner {
  // One entry per command, with the program and its arguments joined by spaces, so an argument
  // that itself holds a space cannot be told from two.
  std::vector<std::string> ran;
  // The default is a normal exit with status 0. An empty value stands for a program that could not
  // be started.
  std::optional<ChildExit> exit = ChildExit{};
  // The returned function points back to this object, so the ScriptedRunner must outlive it; tests
  // keep it as a local and read ran afterwards.
  Runner runner() {
    return [this](const ChildCommand& c) -> Result<ChildExit, Error> {
      std::string line = c.program.string();
      for (const auto& a : c.args) line += " " + a;
      // Recorded before the outcome is decided, so a command that fails to start is listed too.
      ran.push_back(line);
      if (!exit) return Err(Error{"could not start " + c.program.string() + ": No such file or directory"});
      return *exit;
    };
  }
};

// Looks names up in a map in place of PATH. The map is copied into the returned function, so
// callers may pass a temporary, and a name that is not in it gives nullopt, as for a program that
// is not installed.
ProgramLookup installed(std::map<std::string, std::string> programs) {
  return [programs](std::string_view name) -> std::optional<std::filesystem::path> {
    auto it = programs.find(std::string(name));
    if (it == programs.end()) return std::nullopt;
    return std::filesystem::path(it->second);
  };
}

// The settings application is started through setsid --fork, which returns without waiting for it,
// so the time-limited runner is not held while the window stays open. With both applications
// installed GNOME's is chosen, and each has its own pane names, such as sound or kcm_access. The
// third case finds setsid in /bin to show that the path comes from the lookup.
TEST(OpenSystemPane, StartsTheDesktopsSettingsOnThePane) {
  struct Case {
    SystemPane pane;
    std::map<std::string, std::string> programs;
    std::string ran;
  };
  const Case cases[] = {
      {SystemPane::Microphone,
       {{"setsid", "/usr/bin/setsid"}, {"gnome-control-center", "/usr/bin/gnome-control-center"}},
       "/usr/bin/setsid --fork /usr/bin/gnome-control-center sound"},
      {SystemPane::Notifications,
       {{"setsid", "/usr/bin/setsid"},
        {"gnome-control-center", "/usr/bin/gnome-control-center"},
        {"systemsettings", "/usr/bin/systemsettings"}},
       "/usr/bin/setsid --fork /usr/bin/gnome-control-center notifications"},
      {SystemPane::Accessibility,
       {{"setsid", "/bin/setsid"}, {"systemsettings", "/usr/bin/systemsettings"}},
       "/bin/setsid --fork /usr/bin/systemsettings kcm_access"},
  };
  for (const Case& c : cases) {
    ScriptedRunner run;
    EXPECT_TRUE(open_system_pane(c.pane, run.runner(), installed(c.programs)));
    // Comparing the whole list also proves that exactly one command ran.
    EXPECT_EQ(run.ran, std::vector<std::string>{c.ran});
  }
}

TEST(OpenSystemPane, FailuresAreCouldNotOpenSettings) {
  const std::map<std::string, std::string> gnome{{"setsid", "/usr/bin/setsid"},
                                                 {"gnome-control-center", "/usr/bin/gnome-control-center"}};
  ScriptedRunner none;
  // Finding setsid alone is not enough: without a settings application the call fails before
  // running anything, which the empty list below confirms.
  EXPECT_EQ(open_system_pane(SystemPane::Keyboard, none.runner(), installed({{"setsid", "/usr/bin/setsid"}})).error(),
            "Could not open Settings: no desktop settings application was found");
  EXPECT_TRUE(none.ran.empty());

  ScriptedRunner unstartable;
  // With no exit to return, the runner reports that it could not start the program, and its text
  // must follow the prefix unchanged.
  unstartable.exit.reset();
  EXPECT_EQ(open_system_pane(SystemPane::Storage, unstartable.runner(), installed(gnome)).error(),
            "Could not open Settings: could not start /usr/bin/setsid: No such file or directory");

  ScriptedRunner failing;
  // A program that ran but failed is reported by the settings application's name, although the
  // command that ran was setsid.
  failing.exit = ChildExit{ChildExit::Kind::Exited, 1, ""};
  EXPECT_EQ(open_system_pane(SystemPane::Calendars, failing.runner(), installed(gnome)).error(),
            "Could not open Settings: gnome-control-center exited with status 1");
}

TEST(AccessibilityReset, SucceedsOnlyOnStatusZero) {
  const std::string sentence =
      "Dravo couldn't reset it; remove Dravo from the desktop's accessibility settings, then add it again.";
  struct Case {
    std::optional<ChildExit> exit;
    bool ok;
  };
  // The timed-out case carries status 0 on purpose: looking at the status alone would take it for
  // success, so the kind of exit has to count as well. The last case is a program that could not
  // be started.
  const Case cases[] = {{ChildExit{}, true},
                        {ChildExit{ChildExit::Kind::Exited, 1, ""}, false},
                        {ChildExit{ChildExit::Kind::TimedOut, 0, ""}, false},
                        {std::nullopt, false}};
  for (const Case& c : cases) {
    ScriptedRunner run;
    run.exit = c.exit;
    auto reset = run_reset(run.runner(), "/usr/bin/reset-tool", {"reset", "Accessibility"});
    EXPECT_EQ(reset.has_value(), c.ok);
    if (!c.ok) {
      // The runner's own error text must not show through: a bad status, a timeout and a failed
      // start all give this one sentence.
      EXPECT_EQ(reset.error(), sentence);
    }
    // Checked for failures too, so the reset is tried once and not repeated, with its arguments in
    // the order given.
    EXPECT_EQ(run.ran, std::vector<std::string>{"/usr/bin/reset-tool reset Accessibility"});
  }
}

}  // namespace
}  // namespace dravo::app::lifecycle
