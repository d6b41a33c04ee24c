// The shortcut commands through the router, over in-memory global shortcuts and a real
// settings file.
#include <gtest/gtest.h>

#include "app/base/neighbours.h"
#include "app/commands/push_to_talk_test_support.h"
#include "core/base/log_capture.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::testing::read_all;
using testing::Answer;
using testing::chord;
using testing::err_text;
using testing::PushToTalkRig;
using testing::RouterRig;
using testing::view_key;

// Follows the name of the refused key, so "alt+F13" gives "F13 is not a supported dictate key" and
// so on; the modifiers are left out of the message.
constexpr std::string_view kSupported =
    " is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the same bounded set Windows "
    "hold mode's tier-1 hook supports, decision #12)";

// Takes the place of the meeting chord's registration. The test keeps a shared pointer to it, so
// it can read the recorded chords and set a refusal between calls.
class RecordingMeetingShortcut final : public MeetingShortcut {
 public:
  // Records before it looks at the refusal, so a refused attempt is listed in registered as well.
  Status<std::string> register_chord(const hotkey::Chord& chord) override {
    registered.push_back(chord.display());
    if (refusal) return Err(*refusal);
    return {};
  }
  std::vector<std::string> registered;
  std::optional<std::string> refusal;
};

// Runs one list of chords through three commands and then through the markdown switch, so a chord
// rule changed for a single binding shows up here.
TEST(ShortcutCommands, TheChordCheckServesEveryBinding) {
  struct Case {
    std::string_view text;
    std::string expected;  // the rejection, or "" when accepted
  };
  // The rows cover the edges of the rule: a letter needs a modifier and Shift alone does not
  // count, F5 stands on its own, Escape is refused with or without modifiers, and F13 is just past
  // the F1-F12 range.
  const std::vector<Case> cases = {
      {"KeyA", "Add Ctrl, Alt or Super to this key."},
      {"shift+KeyA", "Add Ctrl, Alt or Super to this key."},
      {"F5", ""},
      {"Escape", "Escape is reserved for the Cancel gesture and cannot be used as the dictate key"},
      {"ctrl+alt+Escape", "Escape is reserved for the Cancel gesture and cannot be used as the dictate key"},
      {"alt+F13", "F13" + std::string(kSupported)},
      {"alt+ArrowUp", "ArrowUp" + std::string(kSupported)},
      {"super+nope", "could not parse shortcut \"super+nope\": unknown key \"nope\""},
  };
  for (std::string_view command : {"set_dictate_shortcut", "set_repaste_shortcut", "set_meeting_shortcut"}) {
    // A new rig for each of the 24 pairs, since an accepted chord stays bound and stored and could
    // collide in a later case.
    for (const Case& c : cases) {
      PushToTalkRig rig;
      // The text is pasted between JSON quotes unescaped, so a case must not contain a quote or a
      // backslash.
      const Answer a = rig.call(std::string(command), R"({"shortcut": ")" + std::string(c.text) + "\"}");
      if (c.expected.empty()) {
        EXPECT_TRUE(a.ok) << command << " " << c.text << ": " << a.json;
      } else {
        EXPECT_EQ(a, err_text(c.expected)) << command << " " << c.text;
      }
    }
  }
  // Clean-to-Markdown checks its chord when the binding is switched on.
  for (const Case& c : cases) {
    // Starts with the binding off, so that saving the chord does not yet check it.
    PushToTalkRig rig([](config::AppConfig& cfg) { cfg.markdown_enabled = false; });
    // Must succeed even for "super+nope": the text is only stored here, and the next call is the
    // one that parses it.
    ASSERT_TRUE(rig.call("set_markdown_shortcut", R"({"shortcut": ")" + std::string(c.text) + "\"}").ok);
    const Answer a = rig.call("set_markdown_enabled", R"({"enabled": true})");
    if (c.expected.empty()) EXPECT_TRUE(a.ok) << c.text << ": " << a.json;
    else EXPECT_EQ(a, err_text(c.expected)) << c.text;
  }
}

// Checks which bindings are compared with each other. Messages show the canonical order of
// modifiers, so "super+shift+KeyR" comes back as "shift+super+KeyR".
TEST(ShortcutCommands, Collisions) {
  const std::string dictation = " shortcut. Change it in Dictation › Settings.";
  struct Case {
    std::string_view command;
    std::string_view shortcut;
    std::string expected;  // "" when accepted
    // Defaults to an empty function, so a row that is happy with the rig's own settings can leave
    // it out.
    std::function<void(config::AppConfig&)> configure = {};
  };
  // The rows lean on the default chords: super+shift with Space for dictation, KeyR for re-paste
  // and KeyM for clean-to-Markdown, and alt+shift+KeyM for meetings. The last row shows that a
  // binding that is switched off does not hold its chord: KeyM is then free for dictation.
  const std::vector<Case> cases = {
      {"set_meeting_shortcut", "super+shift+KeyR", "shift+super+KeyR is the re-paste" + dictation},
      {"set_meeting_shortcut", "super+shift+Space", "shift+super+Space is the dictation" + dictation},
      {"set_meeting_shortcut", "super+shift+KeyM", "shift+super+KeyM is the clean-to-Markdown" + dictation},
      // A stored dictate chord that does not parse: the default stands in for it.
      {"set_meeting_shortcut", "super+shift+Space", "shift+super+Space is the dictation" + dictation,
       [](config::AppConfig& c) { c.dictate_shortcut = "not a chord"; }},
      {"set_repaste_shortcut", "alt+shift+KeyM", ""},  // the meeting chord is not compared
      {"set_repaste_shortcut", "super+shift+Space", "shift+super+Space is the dictation" + dictation},
      {"set_repaste_shortcut", "super+shift+KeyM", "shift+super+KeyM is the clean-to-Markdown" + dictation},
      {"set_dictate_shortcut", "alt+shift+KeyM",
       "shift+alt+KeyM is the meeting shortcut. Change it in Meetings › Settings."},
      {"set_dictate_shortcut", "super+shift+KeyR", "shift+super+KeyR is the re-paste" + dictation},
      {"set_dictate_shortcut", "super+shift+KeyM", "shift+super+KeyM is the clean-to-Markdown" + dictation},
      {"set_dictate_shortcut", "super+shift+KeyM", "", [](config::AppConfig& c) { c.markdown_enabled = false; }},
  };
  for (const Case& c : cases) {
    PushToTalkRig rig(c.configure);
    // The raw text of the file is kept, not the parsed settings, so even a rewrite that left the
    // values equal but changed the layout would be noticed.
    const std::string before = read_all(rig.config_path());
    const Answer a = rig.call(std::string(c.command), R"({"shortcut": ")" + std::string(c.shortcut) + "\"}");
    if (c.expected.empty()) {
      EXPECT_TRUE(a.ok) << c.command << " " << c.shortcut << ": " << a.json;
    } else {
      EXPECT_EQ(a, err_text(c.expected)) << c.command << " " << c.shortcut;
      EXPECT_EQ(read_all(rig.config_path()), before) << c.command << " " << c.shortcut;
    }
  }
}

// Follows one loosely typed chord through the reply, the file, the live bindings and the log.
TEST(ShortcutCommands, DictateRebindsThenStoresTheCanonicalText) {
  PushToTalkRig rig;
  log::ScopedCapture logs(log::Level::Info);
  // Spaces, capitals and a bare "d" are all accepted; they become "control+alt+KeyD".
  const Answer a = rig.call("set_dictate_shortcut", R"({"shortcut": "Ctrl + Alt + d"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(*view_key(a, "dictateShortcut").as_string(), "control+alt+KeyD");
  EXPECT_EQ(rig.on_file().dictate_shortcut, "control+alt+KeyD");
  // The file says "control" while this asks for "ctrl"; both spell the same chord.
  EXPECT_TRUE(rig.registered("ctrl+alt+KeyD"));
  EXPECT_FALSE(rig.registered("super+shift+Space"));
  EXPECT_TRUE(rig.registered("super+shift+KeyM"));  // clean-to-Markdown bound again
  auto lines = logs->events_with("dictate shortcut changed");
  ASSERT_EQ(lines.size(), 1u);
  // The log keeps the text as typed, and a string field is shown with its quotes, hence the
  // escaped ones here.
  EXPECT_EQ(lines[0].field("requested"), "\"Ctrl + Alt + d\"");
}

// Two failures in a row on one rig: first the new chord is refused and the old one comes back,
// then the old one is refused as well.
TEST(ShortcutCommands, AFailedDictateRegistrationKeepsThePreviousChord) {
  PushToTalkRig rig;
  // Refusals are set per chord, so the attempt to put super+shift+Space back still succeeds in the
  // first call.
  rig.shortcuts->refuse(chord("ctrl+alt+KeyD"), "taken");
  const std::string before = read_all(rig.config_path());
  EXPECT_EQ(rig.call("set_dictate_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"),
            err_text("hotkey registration failed: taken. Your previous shortcut is still active."));
  EXPECT_TRUE(rig.registered("super+shift+Space"));
  EXPECT_EQ(read_all(rig.config_path()), before);

  // The first refusal is still in force, so now both chords fail. The old chord can fail at all
  // because the rebind has to register it anew, not merely leave it in place.
  rig.shortcuts->refuse(chord("super+shift+Space"), "gone");
  EXPECT_EQ(
      rig.call("set_dictate_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"),
      err_text("hotkey registration failed: taken. The previous shortcut could not be restored either (hotkey "
               "registration failed: gone). Dictation is off until you set a working shortcut or restart Dravo."));
  // One event over both calls: the first call restored the old key and had no warning to announce.
  EXPECT_EQ(rig.events_named("settings-changed"), 1u);  // the warning was set
  EXPECT_EQ(read_all(rig.config_path()), before);
}

// The new chord is bound before the save is tried, so this checks that the live key, and not just
// the settings, goes back.
TEST(ShortcutCommands, AFailedSaveAfterARebindBindsThePreviousChordAgain) {
  for (std::string_view command : {"set_dictate_shortcut", "set_repaste_shortcut"}) {
    PushToTalkRig rig;
    // Compared as a whole at the end, so a failed save may not leave any field changed in memory.
    const config::AppConfig before = rig.app_state->config();
    // Without a number every save fails from here on.
    rig.fail_saves();
    EXPECT_EQ(rig.call(std::string(command), R"({"shortcut": "ctrl+alt+KeyJ"})"),
              err_text("could not write config: the disk is full"))
        << command;
    EXPECT_FALSE(rig.registered("ctrl+alt+KeyJ")) << command;
    // Each command must get its own default chord back: Space for dictation, KeyR for re-paste.
    EXPECT_TRUE(rig.registered(command == "set_dictate_shortcut" ? "super+shift+Space" : "super+shift+KeyR"))
        << command;
    EXPECT_EQ(rig.app_state->config(), before) << command;
  }
}

// One rig goes through four steps that build on each other: a new chord, a refused chord, null,
// and an absent argument.
TEST(ShortcutCommands, RepasteRebindsAndTurnsOff) {
  PushToTalkRig rig;
  Answer a = rig.call("set_repaste_shortcut", R"({"shortcut": "alt+shift+KeyV"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(rig.on_file().repaste_shortcut, "shift+alt+KeyV");
  EXPECT_FALSE(rig.registered("super+shift+KeyR"));
  // Pressing the new chord shows that the handler moved along with it; the counter goes from 0 to
  // 1.
  EXPECT_TRUE(rig.shortcuts->press(chord("alt+shift+KeyV")));
  EXPECT_EQ(rig.repastes, 1);

  rig.shortcuts->refuse(chord("alt+shift+KeyW"), "taken");
  // The re-paste error carries its own prefix and, unlike the dictate one, adds nothing about the
  // previous shortcut.
  EXPECT_EQ(rig.call("set_repaste_shortcut", R"({"shortcut": "alt+shift+KeyW"})"),
            err_text("failed to register the re-paste shortcut: hotkey registration failed: taken"));
  EXPECT_TRUE(rig.registered("alt+shift+KeyV"));  // the working one stays
  EXPECT_EQ(rig.on_file().repaste_shortcut, "shift+alt+KeyV");

  a = rig.call("set_repaste_shortcut", R"({"shortcut": null})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_FALSE(rig.registered("alt+shift+KeyV"));
  EXPECT_EQ(rig.on_file().repaste_shortcut, std::nullopt);
  // An empty object counts as null, and turning off a binding that is already off is no error.
  EXPECT_TRUE(rig.call("set_repaste_shortcut", "{}").ok);
}

// First a chord that cannot be parsed is switched on, then a working chord is replaced by one that
// collides. Both are saved before they fail, so both depend on the rollback.
TEST(ShortcutCommands, MarkdownRollsBackAndKeepsTheWorkingKey) {
  PushToTalkRig rig([](config::AppConfig& c) { c.markdown_enabled = false; });
  ASSERT_TRUE(rig.call("set_markdown_shortcut", R"({"shortcut": "not a chord"})").ok);
  EXPECT_EQ(rig.on_file().markdown_shortcut, "not a chord");
  // The text has no plus sign, so the whole of it is taken for one key name and appears twice in
  // the message.
  EXPECT_EQ(rig.call("set_markdown_enabled", R"({"enabled": true})"),
            err_text("could not parse shortcut \"not a chord\": unknown key \"not a chord\""));
  // Memory and file are checked apart, since the rollback has to reach both.
  EXPECT_FALSE(rig.app_state->config().markdown_enabled);
  EXPECT_FALSE(rig.on_file().markdown_enabled);

  // On, with a working chord: a refused new chord puts the old one back, still bound.
  ASSERT_TRUE(rig.call("set_markdown_shortcut", R"({"shortcut": "ctrl+alt+KeyM"})").ok);
  ASSERT_TRUE(rig.call("set_markdown_enabled", R"({"enabled": true})").ok);
  EXPECT_TRUE(rig.registered("ctrl+alt+KeyM"));
  // The colliding chord is in the file for a moment: it is saved, refused when bound, and replaced
  // by ctrl+alt+KeyM again.
  EXPECT_EQ(rig.call("set_markdown_shortcut", R"({"shortcut": "super+shift+Space"})"),
            err_text("shift+super+Space is the dictation shortcut. Change it in Dictation › Settings."));
  EXPECT_EQ(rig.on_file().markdown_shortcut, "ctrl+alt+KeyM");
  EXPECT_TRUE(rig.registered("ctrl+alt+KeyM"));
  EXPECT_TRUE(rig.shortcuts->press(chord("ctrl+alt+KeyM")));
}

// The switch goes to true and is saved, the binding fails on the stored text, and the save that
// should turn it off again fails too. The reply joins both errors, the binding error first.
TEST(ShortcutCommands, AMarkdownRollbackThatCannotBeSavedSaysSo) {
  PushToTalkRig rig([](config::AppConfig& c) {
    c.markdown_enabled = false;
    c.markdown_shortcut = "not a chord";
  });
  rig.fail_saves(1);  // the change is saved, the rollback is not
  EXPECT_EQ(
      rig.call("set_markdown_enabled", R"({"enabled": true})"),
      err_text("could not parse shortcut \"not a chord\": unknown key \"not a chord\" (and the rollback could not "
               "be saved: could not write config: the disk is full)"));
  // Memory keeps what the file holds.
  EXPECT_EQ(rig.app_state->config().markdown_enabled, rig.on_file().markdown_enabled);
}

// The save comes before the binding for this command, so a failure there ends it with
// super+shift+KeyM still in place.
TEST(ShortcutCommands, AFailedMarkdownSaveChangesNothing) {
  PushToTalkRig rig;
  const config::AppConfig before = rig.app_state->config();
  rig.fail_saves();
  EXPECT_EQ(rig.call("set_markdown_shortcut", R"({"shortcut": "ctrl+alt+KeyK"})"),
            err_text("could not write config: the disk is full"));
  EXPECT_EQ(rig.app_state->config(), before);
  EXPECT_TRUE(rig.registered("super+shift+KeyM"));
}

TEST(ShortcutCommands, MeetingShortcutSavesThenRegisters) {
  PushToTalkRig rig;
  log::ScopedCapture logs(log::Level::Warn);
  // No MeetingShortcut is managed yet, so the command succeeds with the chord in the file and a
  // warning in the log.
  ASSERT_TRUE(rig.call("set_meeting_shortcut", R"({"shortcut": "alt+shift+KeyN"})").ok);
  EXPECT_EQ(rig.on_file().meeting_shortcut, "shift+alt+KeyN");
  EXPECT_TRUE(logs->contains_message("the meeting shortcut was saved but could not be installed this session"));

  auto meeting = std::make_shared<RecordingMeetingShortcut>();
  // From here on the command finds an implementation to register with.
  rig.states->manage<MeetingShortcut>(meeting);
  ASSERT_TRUE(rig.call("set_meeting_shortcut", R"({"shortcut": "alt+shift+KeyP"})").ok);
  // Only KeyP is listed; KeyN was saved before the recorder was there, and saved chords are not
  // registered later by this command.
  EXPECT_EQ(meeting->registered, std::vector<std::string>{"shift+alt+KeyP"});
  meeting->refusal = "That shortcut could not be registered: taken";
  EXPECT_EQ(rig.call("set_meeting_shortcut", R"({"shortcut": "alt+shift+KeyQ"})"),
            err_text("That shortcut could not be registered: taken"));
  EXPECT_EQ(rig.on_file().meeting_shortcut, "shift+alt+KeyQ");  // saved all the same
}

// Covers the two refusals that come before any change: no push-to-talk in the session, and a
// settings file with a newer version than this build writes.
TEST(ShortcutCommands, WithoutPushToTalkOrOverANewerFile) {
  RouterRig rig;
  const std::string missing = "push-to-talk is not available this session (hotkey initialisation failed at startup)";
  // Each argument is valid for its command, null included for re-paste, so the refusal cannot come
  // from decoding.
  for (auto [command, args] :
       std::vector<std::pair<std::string, std::string>>{{"set_dictate_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"},
                                                        {"set_repaste_shortcut", R"({"shortcut": null})"},
                                                        {"set_markdown_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"},
                                                        {"set_markdown_enabled", R"({"enabled": true})"}}) {
    EXPECT_EQ(rig.call(command, args), err_text(missing)) << command;
  }
  // The meeting command needs no push-to-talk.
  EXPECT_TRUE(rig.call("set_meeting_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})").ok);

  const std::string newer = R"({"version": 31})";
  RouterRig old(true, newer);
  // In the four push-to-talk commands the write check runs first, so this answer does not depend
  // on whether hotkeys are available.
  for (auto [command, args] :
       std::vector<std::pair<std::string, std::string>>{{"set_dictate_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"},
                                                        {"set_repaste_shortcut", R"({"shortcut": null})"},
                                                        {"set_markdown_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"},
                                                        {"set_markdown_enabled", R"({"enabled": true})"},
                                                        {"set_meeting_shortcut", R"({"shortcut": "ctrl+alt+KeyD"})"}}) {
    EXPECT_EQ(old.call(command, args), err_text("Update Dravo to change settings.")) << command;
  }
  // The file must stay exactly as it was, or settings written by the newer version could be lost.
  EXPECT_EQ(read_all(old.config_path()), newer);
}

}  // namespace
}  // namespace dravo::commands
