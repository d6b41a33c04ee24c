/*
 * Runs the window steps against a `FakeShell`, which records the presence changes and events it
 * receives, holds plain fields for the two windows, and fails the operations named in its `fail`
 * set. Table-driven cases build a new shell and new states each time, so nothing carries over
 * between them. Several tests go on to remove a window and check that the step reports the missing
 * label or leaves its state unset.
 */
#include "app/shell/windows.h"

#include <gtest/gtest.h>

#include "app/shell/fake_shell.h"
#include "core/base/log_capture.h"

namespace dravo::shell {
namespace {

TEST(ShowAppWindow, ShowsFocusesAndNavigates) {
  struct Case {
    const char* name;
    std::optional<NavTarget> target;
    bool meeting_live;
    std::vector<std::pair<std::string, std::string>> events;
  } cases[] = {
      {"no target: no navigation", std::nullopt, false, {}},
      {"a page", NavTarget::SettingsAbout, false, {{"app-navigate", "\"settings_about\""}}},
      {"a live meeting opens the recorder", std::nullopt, true, {{"app-navigate", "\"meetings_recorder\""}}},
      {"a page wins over the meeting", NavTarget::Home, true, {{"app-navigate", "\"home\""}}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    // Starting minimised makes the later check prove that opening the window restored it.
    shell.main().minimized = true;
    WindowStates states;
    WindowNeighbours n;
    n.meeting_live = [&] { return c.meeting_live; };
    ASSERT_TRUE(show_app_window(shell, states, n, c.target)) << c.name;
    EXPECT_TRUE(shell.main().visible && shell.main().focused && !shell.main().minimized) << c.name;
    // Compares the whole list, so an extra event fails as well as a missing one. The payloads
    // carry quotes because a page id is sent as a JSON string.
    EXPECT_EQ(shell.events, c.events) << c.name;
    EXPECT_EQ(shell.presence, std::vector<bool>{true}) << c.name;
  }
}

TEST(ShowAppWindow, ReportsTheShellsErrors) {
  FakeShell shell;
  WindowStates states;
  WindowNeighbours n;
  shell.fail.insert("emit");
  EXPECT_TRUE(show_app_window(shell, states, n, NavTarget::Home)) << "a failed navigation is ignored";
  // Replaces the set, so "emit" works again and "focus" is the one failure left.
  shell.fail = {"focus"};
  EXPECT_EQ(show_app_window(shell, states, n, std::nullopt).error(), "focus failed");
  shell.remove_window("main");
  EXPECT_EQ(show_app_window(shell, states, n, std::nullopt).error(),
            "main window missing from the shell configuration");
  // A missing window reads as not visible instead of being an error.
  EXPECT_FALSE(main_window_is_visible(shell));
}

TEST(ApplyPresence, FollowsTheWindowAndTheSetting) {
  FakeShell shell;
  bool setting = false;
  WindowNeighbours n;
  n.show_in_dock_while_open = [&] { return setting; };
  apply_presence(shell, n, true);
  setting = true;
  apply_presence(shell, n, true);
  apply_presence(shell, n, false);
  // The last false comes with the setting still on: a closed window overrides it.
  EXPECT_EQ(shell.presence, (std::vector<bool>{false, true, false}));
}

// The expected positions follow from a 400x140 overlay. On 1280x800 that is (1280 - 400) / 2 = 440
// and 800 - 140 = 660. The second monitor starts at x 1280, so 760 is added to that. The primary's
// work area starts at y 24 and is 776 high, which again ends at 800 and gives 660.
TEST(ShowOverlay, RestsBottomCentreOnTheMonitorUnderThePointer) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<PhysicalPoint> cursor;
    double overlay_scale;
    PhysicalPosition expected;
  } cases[] = {
      {"one monitor", {{0, 0, 1280, 800, 1}}, PhysicalPoint{10, 10}, 1, {440, 660}},
      {"the monitor under the pointer",
       {{0, 0, 1280, 800, 1}, {1280, 0, 1920, 1080, 1}},
       PhysicalPoint{1500, 10},
       1,
       {1280 + 760, 940}},
      {"no pointer: the primary", {{0, 24, 1280, 776, 1}}, std::nullopt, 1, {440, 660}},
      {"scale 2 from scale 1: placed at its size there", {{0, 0, 2560, 1600, 2}}, PhysicalPoint{5, 5}, 1, {880, 1320}},
      {"a work area narrower than the overlay", {{0, 0, 301, 300, 1}}, PhysicalPoint{5, 5}, 1, {-49, 160}},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.screens = c.monitors;
    shell.cursor = c.cursor;
    shell.overlay().scale = c.overlay_scale;
    // A position that no case expects, so an overlay that was never moved fails the comparison.
    shell.overlay().position = {-1, -1};
    ASSERT_TRUE(show_overlay(shell)) << c.name;
    EXPECT_EQ(shell.overlay().position, c.expected) << c.name;
    EXPECT_TRUE(shell.overlay().visible && shell.overlay().always_on_top) << c.name;
  }
}

TEST(ShowOverlay, WithoutAMonitorOrAWindow) {
  FakeShell shell;
  // With no screens neither the pointer nor the primary lookup yields a monitor, so the overlay
  // must keep (3, 4) and still appear.
  shell.screens.clear();
  shell.overlay().position = {3, 4};
  ASSERT_TRUE(show_overlay(shell));
  EXPECT_EQ(shell.overlay().position, (PhysicalPosition{3, 4}));
  EXPECT_TRUE(shell.overlay().visible);

  log::ScopedCapture logs;
  // Losing keep-above costs a warning, not the overlay: the call must still succeed.
  shell.fail.insert("on_top");
  EXPECT_TRUE(show_overlay(shell));
  EXPECT_TRUE(logs->contains_message(
      "failed to re-assert always-on-top for the overlay window; it may be covered by other applications"));

  shell.remove_window("overlay");
  EXPECT_EQ(show_overlay(shell).error(), "overlay window missing from the shell configuration");
  EXPECT_EQ(hide_overlay(shell).error(), "overlay window missing from the shell configuration");
  set_overlay_takes_clicks(shell, true);  // nothing to do
}

TEST(PrepareOverlay, StartsClickThroughAndRecordsTheNativeTag) {
  // The three answers a shell can give: tagged, not tagged, and unknown. Unknown must be recorded
  // as false, hence `value_or(false)`.
  for (std::optional<bool> native : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    FakeShell shell;
    shell.overlay().native = native;
    WindowStates states;
    prepare_overlay(shell, states);
    EXPECT_TRUE(shell.overlay().ignores_cursor);
    EXPECT_EQ(states.overlay_non_activating(), native.value_or(false));
  }
  FakeShell shell;
  shell.remove_window("overlay");
  WindowStates states;
  prepare_overlay(shell, states);
  // Unset, not false, so a reader can tell that the step never ran from an overlay that can take
  // the focus.
  EXPECT_EQ(states.overlay_non_activating(), std::nullopt);
}

TEST(ApplyMaterials, SolidOnThisDesktopAndUnsetForAMissingWindow) {
  // Both settings end in `Solid`, through different paths: the preference check when true, the
  // candidate list when false.
  for (bool reduce : {false, true}) {
    FakeShell shell;
    shell.reduce_transparency = reduce;
    WindowStates states;
    apply_materials(shell, states);
    EXPECT_EQ(states.main_material(), WindowMaterial::Solid);
    EXPECT_EQ(states.overlay_material(), WindowMaterial::Solid);
  }
  FakeShell shell;
  shell.remove_window("main");
  WindowStates states;
  log::ScopedCapture logs;
  apply_materials(shell, states);
  EXPECT_EQ(states.main_material(), std::nullopt);
  // The overlay's material is still recorded although the main window is gone.
  EXPECT_EQ(states.overlay_material(), WindowMaterial::Solid);
  EXPECT_TRUE(
      logs->contains_message("main window missing at startup; window materials left unmanaged "
                             "(get_applied_window_material will be unavailable, not silently wrong)"));
}

}  // namespace
}  // namespace dravo::shell
