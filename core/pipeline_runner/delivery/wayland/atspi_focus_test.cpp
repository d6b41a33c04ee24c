#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"

#include <gtest/gtest.h>

#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::pipeline_runner::wayland {
namespace {

// The events in the orders the applications send them: the focus's owner is the last
// activated window until it says it lost the focus, whichever of two windows speaks first.
TEST(ActiveWindows, TheActiveWindowFollowsTheEventsInEitherOrder) {
  ActiveWindows w;
  EXPECT_EQ(w.active(), std::nullopt);
  w.activated(":1.4", "/org/a11y/atspi/accessible/1");
  const auto editor = w.active();
  ASSERT_TRUE(editor);
  // The other window first, then the editor's deactivation.
  w.activated(":1.7", "/org/a11y/atspi/accessible/1");
  const auto prompt = w.active();
  ASSERT_TRUE(prompt);
  EXPECT_NE(prompt, editor);
  w.deactivated(":1.4", "/org/a11y/atspi/accessible/1");
  EXPECT_EQ(w.active(), prompt);
  // Back to the editor the other way round: it keeps its number.
  w.deactivated(":1.7", "/org/a11y/atspi/accessible/1");
  EXPECT_EQ(w.active(), std::nullopt);
  w.activated(":1.4", "/org/a11y/atspi/accessible/1");
  EXPECT_EQ(w.active(), editor);
}

// A focus that leaves for a window nobody tells, or whose application quits, is "none",
// and each such change counts, so a reading before it and one after never match.
TEST(ActiveWindows, EveryChangeCountsAGeneration) {
  ActiveWindows w;
  w.activated(":1.4", "/w");
  const uint64_t first = w.generation();
  w.activated(":1.4", "/w");  // said again: no change
  EXPECT_EQ(w.generation(), first);
  w.deactivated(":1.4", "/w");
  EXPECT_GT(w.generation(), first);
  w.activated(":1.9", "/w");
  const uint64_t before_quit = w.generation();
  w.app_gone(":1.4");  // not the active one's
  EXPECT_TRUE(w.active());
  w.app_gone(":1.9");
  EXPECT_EQ(w.active(), std::nullopt);
  EXPECT_GT(w.generation(), before_quit);
  // A window of a later application is a new window.
  w.activated(":1.9", "/w");
  w.activated(":1.10", "/w");
  EXPECT_TRUE(w.active());
}

// A window of the bus is named by its application, so a terminal there (GNOME's own, on
// the bus as every GTK program) gets the terminal's paste keys.
TEST(WatchedFocus, XWaylandsClientWindowElseTheBusElseAFocusNobodyNames) {
  const AtspiFocusWatcher::Reading on_bus{3, "gnome-terminal-server", 5, true}, none{std::nullopt, "", 6, true},
      unwatched{};
  const FocusedWindow x_client{0x400003, "zenity", "Zenity"};
  const struct {
    const char* name;
    std::optional<FocusedWindow> x_client;
    AtspiFocusWatcher::Reading bus;
    FocusedWindow expected;
  } cases[] = {
      {"an XWayland client window", x_client, on_bus, x_client},
      {"a window of the bus", std::nullopt, on_bus,
       FocusedWindow{kAccessibleWindowBase + 3, "gnome-terminal-server", "gnome-terminal-server"}},
      {"no window on the bus active", std::nullopt, none, FocusedWindow{kUntoldWindowBase + 6, "", ""}},
      {"no bus", std::nullopt, unwatched, FocusedWindow{kUntoldWindowBase, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(watched_focus(c.x_client, c.bus), c.expected);
  }
  EXPECT_EQ(paste_method_for(PasteCombo::Standard, watched_focus(std::nullopt, on_bus)), PasteMethod::CtrlShiftV);
}

}  // namespace
}  // namespace dravo::pipeline_runner::wayland
