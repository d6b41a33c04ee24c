/*
 * Plays short scripts of window events, each into a fresh ToplevelFocus, and compares what
 * focused() returns at the end with the expected window or none.
 */
#include "core/pipeline_runner/delivery/wayland/toplevel_focus.h"

#include <gtest/gtest.h>

#include <functional>

namespace dravo::pipeline_runner::wayland {
namespace {

// Event sequences as the compositor sends them, and the focused window they leave.
TEST(ToplevelFocus, TheActiveWindowHoldsFromItsDone) {
  struct Case {
    const char* name;
    std::function<void(ToplevelFocus&)> events;
    std::optional<FocusedWindow> want;
  };
  const std::vector<Case> cases = {
      {"no window", [](ToplevelFocus&) {}, std::nullopt},
      {"state without its done is not yet in force",
       [](ToplevelFocus& f) {
         const uint64_t a = f.add();
         f.app_id(a, "foot");
         f.activated(a, true);
       },
       std::nullopt},
      {"an active terminal",
       [](ToplevelFocus& f) {
         const uint64_t a = f.add();
         f.app_id(a, "foot");
         f.activated(a, true);
         f.done(a);
       },
       FocusedWindow{1, "foot", "foot"}},
      {"the focus moves to a new window",
       [](ToplevelFocus& f) {
         const uint64_t a = f.add();
         f.app_id(a, "foot");
         f.activated(a, true);
         f.done(a);
         const uint64_t b = f.add();
         f.app_id(b, "org.gnome.TextEditor");
         f.activated(b, true);
         f.done(b);
         // Until this change gets its done, both windows are active and the higher number, 2,
         // wins; afterwards only b is left.
         f.activated(a, false);
         f.done(a);
       },
       FocusedWindow{2, "org.gnome.TextEditor", "org.gnome.TextEditor"}},
      {"an app id change waits for done; the state stays",
       [](ToplevelFocus& f) {
         const uint64_t a = f.add();
         f.app_id(a, "one");
         f.activated(a, true);
         f.done(a);
         // No done follows, so "two" stays pending and focused() still reports "one".
         f.app_id(a, "two");
       },
       FocusedWindow{1, "one", "one"}},
      {"the active window closed",
       [](ToplevelFocus& f) {
         const uint64_t a = f.add();
         f.activated(a, true);
         f.done(a);
         // Closing takes effect at once, without a done.
         f.closed(a);
       },
       std::nullopt},
      {"a window after a closed one has a new number",
       [](ToplevelFocus& f) {
         // The window numbered 1 is gone at once, yet b gets 2. It never receives an app id, so
         // both expected names are empty.
         f.closed(f.add());
         const uint64_t b = f.add();
         f.activated(b, true);
         f.done(b);
       },
       FocusedWindow{2, "", ""}},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the name tells which of them failed.
    SCOPED_TRACE(c.name);
    // A new tracker per case restarts the numbers at 1, which the expected values rely on.
    ToplevelFocus focus;
    c.events(focus);
    EXPECT_EQ(focus.focused(), c.want);
  }
}

}  // namespace
}  // namespace dravo::pipeline_runner::wayland
