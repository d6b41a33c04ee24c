/*
 * Feeds identifiers to handle_menu_event and compares what reached a fake shell, a list of hook
 * calls and the captured log. The accelerator table is checked separately against literal pairs,
 * so changing a key or an identifier in the header has to be repeated here.
 */
#include "app/lifecycle/menu.h"

#include <gtest/gtest.h>

#include "app/shell/fake_shell.h"
#include "core/base/log_capture.h"

namespace dravo::app::lifecycle {
namespace {

// The hooks capture `this`, so a Rig has to stay where it was built: in a copy, env would still
// write to the first object's lists. meeting_action is left empty, which stands for a desktop
// without a tray until a test sets it.
struct Rig {
  shell::FakeShell shell;
  shell::WindowStates windows;
  std::vector<std::string> calls;
  MenuEnv env;
  Rig() {
    (void)shell.build_window(shell::kMainLabel);
    env.show_window = [this](std::optional<shell::NavTarget> t) {
      return shell::show_app_window(shell, windows, {}, t);
    };
    env.quit = [this] { calls.push_back("quit"); };
    env.check_for_updates = [this] { calls.push_back("check"); };
    env.toggle_full_screen = [this] { calls.push_back("full_screen"); };
  }
};

TEST(MenuEvents, EachOwnItemOpensItsPageOrActs) {
  struct Case {
    std::string_view item;
    // The payloads are JSON text, which is why the page names carry their own quotes.
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"app_about", {{"app-navigate", "\"settings_about\""}}, {}},
      {"app_check", {{"app-navigate", "\"settings_about\""}}, {"check"}},
      {"app_settings", {{"app-navigate", "\"settings_general\""}}, {}},
      {"app_view_home", {{"app-navigate", "\"home\""}}, {}},
      {"app_view_dictation", {{"app-navigate", "\"dictation_history\""}}, {}},
      {"app_view_meetings", {{"app-navigate", "\"meetings_recorder\""}}, {}},
      {"app_quit", {}, {"quit"}},
      {"toggle_full_screen", {}, {"full_screen"}},
      {"no_such_item", {}, {}},
  };
  for (const Case& c : cases) {
    // A new Rig per case keeps the events of one item out of the next comparison.
    Rig rig;
    handle_menu_event(rig.env, c.item);
    EXPECT_EQ(rig.shell.events, c.events) << c.item;
    EXPECT_EQ(rig.calls, c.calls) << c.item;
  }
}

TEST(MenuEvents, TheAcceleratorsNameTheirItems) {
  std::vector<std::pair<std::string_view, std::string_view>> got;
  for (const Accelerator& a : kAccelerators) got.emplace_back(a.keys, a.item);
  EXPECT_EQ(got, (std::vector<std::pair<std::string_view, std::string_view>>{{"<Control>1", "app_view_home"},
                                                                             {"<Control>2", "app_view_dictation"},
                                                                             {"<Control>3", "app_view_meetings"},
                                                                             {"<Control>comma", "app_settings"},
                                                                             {"<Control>q", "app_quit"},
                                                                             {"F11", "toggle_full_screen"}}));
}

TEST(MenuEvents, TheMeetingItemActsThroughTheTrayOrSaysItHasNothingToDo) {
  struct Case {
    std::optional<bool> acted;  // none: no tray to act
    bool warned;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}, Case{std::nullopt, true}}) {
    Rig rig;
    int asked = 0;
    // The bool is copied into the lambda, and the comma expression counts the call before it
    // returns that bool. With no value the hook stays empty, so `asked` stays 0 and the warning is
    // still expected.
    if (c.acted) rig.env.meeting_action = [&asked, acted = *c.acted] { return ++asked, acted; };
    // Set up before the event is handled, because the warning is read back from it.
    log::ScopedCapture sink;
    handle_menu_event(rig.env, "app_meeting");
    EXPECT_EQ(asked, c.acted ? 1 : 0);
    const auto warned = sink->events_with("the app menu's meeting item has nothing to do right now");
    // ASSERT leaves the test on a wrong count, so warned[0] below is never read from an empty
    // list.
    ASSERT_EQ(warned.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warned[0].level, log::Level::Warn);
      EXPECT_EQ(warned[0].target, "dravo_app::tray");
    }
    EXPECT_TRUE(rig.shell.events.empty()) << "the meeting item opens no page";
  }
}

}  // namespace
}  // namespace dravo::app::lifecycle
