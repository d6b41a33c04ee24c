// The simple setters through the router, over a real settings file.
#include <gtest/gtest.h>

#include <memory>
#include <fstream>
#include <future>
#include <string>

#include "app/base/neighbours.h"
#include "app/commands/router_test_support.h"
#include "app/shell/autostart.h"
#include "core/base/log_capture.h"
#include "core/config/config_file.h"
#include "core/config/test_files.h"

namespace dravo::commands {
namespace {

using config::testing::read_all;
using testing::Answer;
using testing::err_text;
using testing::RouterRig;
using testing::view_key;

// Loads the file anew on each call, so the result does not depend on what the running state holds
// in memory.
config::AppConfig on_file(const RouterRig& rig) { return config::load_or_default(rig.config_path()).config; }

class RecordingPresence final : public DockPresence {
 public:
  // A plain counter is enough: the test reads it after the call's future is ready, when the
  // command's effects are done.
  void apply_for_main_window() override { ++applied; }
  int applied = 0;
};

class RecordingPrompt final : public CalendarPrompt {
 public:
  void withdraw() override { ++withdrawn; }
  int withdrawn = 0;
};

// One call per setter with arguments that change its field.
struct SetterCase {
  std::string_view command;
  std::string_view args;
};
// Has a row for each command in the setters' table, with arguments that decode, so that a refusal
// can only come from the settings file. A new setter is covered by the newer-file test once it
// gets a row here.
const std::vector<SetterCase> kSetters = {
    {"set_telemetry_enabled", R"({"enabled": true})"},
    {"set_paste_combo", R"({"combo": "terminal_ctrl_shift_v"})"},
    {"clear_calendar_muted_series", "{}"},
    {"set_calendar_prompts", R"({"value": false})"},
    {"dismiss_home_intro", "{}"},
    {"set_home_stats_visible", R"({"value": false})"},
    {"set_show_in_dock_while_open", R"({"value": false})"},
    {"set_launch_at_login", R"({"enabled": true})"},
    {"set_asr_idle_unload_minutes", R"({"minutes": 7})"},
    {"set_user_name", R"({"name": "Ada"})"},
    {"set_meeting_remember_voices", R"({"enabled": false})"},
    {"set_meeting_audio_retention", R"({"retention": "ninety_days"})"},
};

TEST(SettingSetters, EachStoresItsValue) {
  struct Case {
    std::string_view command;
    std::string_view args;
    // Looks at one settings object and is used twice for each case, on the settings in memory and
    // on those loaded from the file.
    std::function<bool(const config::AppConfig&)> stored;
  };
  // The rows include the edges: combos in mixed letter case, the smallest and largest 32-bit
  // minutes, a blank name that is stored as none, and a name of 50 letters of which 40 are kept.
  const std::vector<Case> cases = {
      {"set_telemetry_enabled", R"({"enabled": true})", [](auto& c) { return c.telemetry_enabled; }},
      {"set_paste_combo", R"({"combo": "STANDARD"})",
       [](auto& c) { return c.paste_combo == config::PasteCombo::Standard; }},
      {"set_paste_combo", R"({"combo": "Terminal_Ctrl_Shift_V"})",
       [](auto& c) { return c.paste_combo == config::PasteCombo::TerminalCtrlShiftV; }},
      {"set_home_stats_visible", R"({"value": false})", [](auto& c) { return !c.home_stats_visible; }},
      {"dismiss_home_intro", "{}", [](auto& c) { return c.home_intro_dismissed; }},
      {"set_asr_idle_unload_minutes", R"({"minutes": 0})", [](auto& c) { return c.asr_idle_unload_minutes == 0; }},
      {"set_asr_idle_unload_minutes", R"({"minutes": 4294967295})",
       [](auto& c) { return c.asr_idle_unload_minutes == 4294967295u; }},
      {"set_meeting_remember_voices", R"({"enabled": false})", [](auto& c) { return !c.meeting_remember_voices; }},
      {"set_meeting_audio_retention", R"({"retention": "until_deleted"})",
       [](auto& c) { return c.meeting_audio_retention == config::MeetingAudioRetention::UntilDeleted; }},
      {"set_user_name", R"({"name": "  Ada Lovelace  "})", [](auto& c) { return c.user_name == "Ada Lovelace"; }},
      {"set_user_name", R"({"name": "   "})", [](auto& c) { return !c.user_name; }},
      {"set_user_name", R"({"name": "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx"})",
       [](auto& c) { return c.user_name == "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"; }},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so a value stored by an earlier row cannot make a later one pass.
    RouterRig rig;
    const Answer a = rig.call(std::string(c.command), std::string(c.args));
    ASSERT_TRUE(a.ok) << c.command << " " << c.args << ": " << a.json;
    EXPECT_TRUE(c.stored(rig.app_state->config())) << c.command << " " << c.args;
    EXPECT_TRUE(c.stored(on_file(rig))) << c.command << " " << c.args;
  }
}

TEST(SettingSetters, RefusalsChangeNothing) {
  RouterRig rig;
  // One accepted change comes first, so that there is a settings file whose bytes can be compared.
  ASSERT_TRUE(rig.call("set_paste_combo", R"({"combo": "standard"})").ok);
  const std::string before = read_all(rig.config_path());
  EXPECT_EQ(rig.call("set_paste_combo", R"({"combo": "Foo"})"),
            err_text("unknown paste combo \"foo\" (expected one of: standard, terminal_ctrl_shift_v)"));
  // Negative, fractional and unknown values fail while the arguments are decoded, unlike the combo
  // above, which its own parser turns down.
  EXPECT_FALSE(rig.call("set_asr_idle_unload_minutes", R"({"minutes": -1})").ok);
  EXPECT_FALSE(rig.call("set_asr_idle_unload_minutes", R"({"minutes": 2.5})").ok);
  EXPECT_FALSE(rig.call("set_meeting_audio_retention", R"({"retention": "forever"})").ok);
  // Compares the raw text, so even a rewrite of equal settings in another form would be noticed.
  EXPECT_EQ(read_all(rig.config_path()), before);
}

TEST(SettingSetters, OverANewerBuildsFileEveryOneIsRefusedAndTheFileKept) {
  const std::string newer = R"({"version": 31, "user_name": "Ada"})";
  // The text is put in place before the settings state starts, so the state meets the newer
  // version when it loads.
  RouterRig rig(true, newer);
  for (const SetterCase& c : kSetters) {
    // No launch entry is registered here, so `set_launch_at_login` would go on to the session's
    // own one. Its early write check must refuse before that.
    EXPECT_EQ(rig.call(std::string(c.command), std::string(c.args)), err_text("Update Dravo to change settings."))
        << c.command;
  }
  EXPECT_EQ(read_all(rig.config_path()), newer);
}

// A rig whose presence and calendar prompt record what the setters do to them.
class SettersWithLiveEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered under the interface types, since the setters look up `DockPresence` and
    // `CalendarPrompt` and would not find the recording classes by their own names.
    rig.states->manage<DockPresence>(presence);
    rig.states->manage<CalendarPrompt>(prompt);
  }
  // The test framework builds a new fixture for each test, so both counters start at 0 and the
  // settings are fresh.
  RouterRig rig;
  std::shared_ptr<RecordingPresence> presence = std::make_shared<RecordingPresence>();
  std::shared_ptr<RecordingPrompt> prompt = std::make_shared<RecordingPrompt>();
  // Declared after the rig, so the capture begins when the rig has started and its startup lines
  // are not among the events.
  log::ScopedCapture logs{log::Level::Info};
};

TEST_F(SettersWithLiveEffects, AFailedSaveLeavesMemoryLiveEffectsAndTheLogAlone) {
  // Every save from here on fails, the first one included.
  rig.fail_saves();
  // A copy of all settings, so the comparison below would notice a change in any field and not
  // just in the two being set.
  const config::AppConfig before = rig.app_state->config();
  EXPECT_EQ(rig.call("set_show_in_dock_while_open", R"({"value": false})"),
            err_text("could not write config: the disk is full"));
  EXPECT_EQ(rig.call("set_calendar_prompts", R"({"value": false})"),
            err_text("could not write config: the disk is full"));
  EXPECT_EQ(rig.app_state->config(), before);
  // Both effects belong to the step after the save, so zero counts show that the step was not
  // reached.
  EXPECT_EQ(presence->applied, 0);
  EXPECT_EQ(prompt->withdrawn, 0);
  EXPECT_FALSE(logs->contains_message("show-in-dock-while-open changed"));
  EXPECT_FALSE(logs->contains_message("calendar prompts changed"));
}

TEST_F(SettersWithLiveEffects, LiveEffectsAndLogLines) {
  ASSERT_TRUE(rig.call("set_show_in_dock_while_open", R"({"value": false})").ok);
  EXPECT_EQ(presence->applied, 1);
  ASSERT_TRUE(rig.call("set_calendar_prompts", R"({"value": true})").ok);
  EXPECT_EQ(prompt->withdrawn, 0);  // only turning prompts off withdraws one
  ASSERT_TRUE(rig.call("set_calendar_prompts", R"({"value": false})").ok);
  EXPECT_EQ(prompt->withdrawn, 1);
  ASSERT_TRUE(rig.call("set_paste_combo", R"({"combo": "TERMINAL_CTRL_SHIFT_V"})").ok);

  struct Line {
    std::string_view message;
    std::string_view field;
    std::string_view value;
  };
  // Values are written as the log holds them, in JSON form: `false` stands bare, while the combo's
  // word carries its own quotes. The combo was sent in capitals and is logged in its stored
  // spelling.
  for (const Line& l : std::vector<Line>{{"show-in-dock-while-open changed", "value", "false"},
                                         {"calendar prompts changed", "value", "false"},
                                         {"paste combo changed", "combo", "\"terminal_ctrl_shift_v\""}}) {
    auto events = logs->events_with(l.message);
    // Stops the test before `back()` is called, which must not be used on an empty list.
    ASSERT_FALSE(events.empty()) << l.message;
    EXPECT_EQ(events.back().target, "dravo_app::settings");
    // The calendar line was logged twice, first with true and then with false, so the last event
    // is the one to compare.
    EXPECT_EQ(events.back().field(l.field), l.value) << l.message;
  }
  // Commands without a log line of their own write none.
  logs->clear();
  ASSERT_TRUE(rig.call("dismiss_home_intro").ok);
  ASSERT_TRUE(rig.call("dismiss_home_intro").ok);  // saved again, though nothing changed
  // Looks only at info lines of the settings target, so lines logged by other parts during the
  // save do not matter.
  for (const auto& e : logs->events())
    EXPECT_FALSE(e.target == "dravo_app::settings" && e.level == log::Level::Info) << e.message;
}

TEST(SettingSetters, UserNameReachesTheOwnerLabelOnlyOnceSaved) {
  RouterRig rig;
  // Must be declared before the state, whose hook keeps a reference to it.
  std::vector<std::optional<std::string>> labels;
  // A second state with a recording owner-name hook.
  config::testing::ScopedTestDir dir("dravo-owner-");
  auto state = app::init_test_app_state(dir.path(), [&labels](app::AppStateHooks& h) {
    // Each call adds one item, so the list shows both the values and how often the hook ran.
    h.set_owner_name = [&labels](std::optional<std::string> name) { labels.push_back(std::move(name)); };
  });
  ASSERT_TRUE(state) << state.error();
  // Forgets whatever the hook was told while the state started; only the two commands count.
  labels.clear();
  auto shared = std::shared_ptr<app::AppState>(std::move(*state));
  auto router_states = std::make_shared<ManagedStates>();
  router_states->manage(shared);
  // A second router over the second state. It shares the rig's host, but its commands reach only
  // the state with the recording hook.
  Router router(router_states, rig.host);
  auto call = [&](std::string args) {
    std::promise<testing::Answer> p;
    auto f = p.get_future();
    router.dispatch(CommandCall{"set_user_name", std::move(args), "main"},
                    Reply("set_user_name", [&p](bool ok, std::string json) {
                      p.set_value({ok, std::move(json)});
                    }));
    // Waits for the answer, so `p`, which the reply refers to, is still there when it is set.
    return f.get();
  };
  ASSERT_TRUE(call(R"({"name": " Grace "})").ok);
  ASSERT_TRUE(call(R"({"name": " "})").ok);
  // One label per saved name and in order: " Grace " arrives trimmed, and the blank name arrives
  // as none.
  EXPECT_EQ(labels, (std::vector<std::optional<std::string>>{"Grace", std::nullopt}));
}

TEST(SettingSetters, LaunchAtLoginWritesTheEntryAndPutsItBackWhenTheSaveFails) {
  RouterRig rig;
  // The entry lies in the rig's own folder, so the login entry of the user who runs the tests is
  // not touched.
  const std::filesystem::path entry_path = rig.root() / "autostart" / "dravo.desktop";
  rig.states->manage(std::make_shared<shell::LaunchAtLogin>(entry_path, "/opt/dravo/dravo-app"));

  Answer a = rig.call("set_launch_at_login", R"({"enabled": true})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(std::filesystem::exists(entry_path));
  EXPECT_EQ(view_key(a, "launchAtLogin").as_bool(), true);
  EXPECT_TRUE(on_file(rig).launch_at_login);
  // Kept to compare byte for byte after the failed change.
  const std::string written = read_all(entry_path);

  // The save fails: the entry is back as it was, and memory agrees with the file.
  rig.fail_saves();
  // Switching off removes the entry before the save is tried, so this failure takes the path that
  // writes the earlier bytes back.
  EXPECT_EQ(rig.call("set_launch_at_login", R"({"enabled": false})"),
            err_text("could not write config: the disk is full"));
  EXPECT_EQ(read_all(entry_path), written);
  EXPECT_TRUE(rig.app_state->config().launch_at_login);
  // Saving works again, so the next call can really switch the setting off.
  rig.fail_saves(-1);

  ASSERT_TRUE(rig.call("set_launch_at_login", R"({"enabled": false})").ok);
  EXPECT_FALSE(std::filesystem::exists(entry_path));
  rig.fail_saves();
  // The opposite case: there was no entry before, so putting things back means removing the one
  // just written.
  EXPECT_FALSE(rig.call("set_launch_at_login", R"({"enabled": true})").ok);
  EXPECT_FALSE(std::filesystem::exists(entry_path));
  EXPECT_FALSE(rig.app_state->config().launch_at_login);
}

TEST(SettingSetters, LaunchAtLoginServiceErrorsAreTheReply) {
  RouterRig rig;
  // The entry's folder is a file, so the entry cannot be written.
  std::ofstream(rig.root() / "autostart") << "not a folder";
  // A path below a plain file cannot be opened, and the error is not "no such file", so
  // `read_entry` reports the entry as unknown. `enable` then fails, and the command ends before
  // any save.
  rig.states->manage(std::make_shared<shell::LaunchAtLogin>(rig.root() / "autostart" / "dravo.desktop", "/opt/dravo"));
  // Saved directly through the state, without the command, so that a settings file exists and the
  // setting is known to be off.
  ASSERT_TRUE(rig.app_state->update_config([](config::AppConfig& c) { c.launch_at_login = false; }));
  const std::string before = read_all(rig.config_path());
  const Answer a = rig.call("set_launch_at_login", R"({"enabled": true})");
  // Only the refusal is checked, as the wording comes from the failed file operation.
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(rig.app_state->config().launch_at_login);
  // The file keeps its bytes, so the failed entry change did not lead to a save.
  EXPECT_EQ(read_all(rig.config_path()), before);
}

}  // namespace
}  // namespace dravo::commands
