/*
 * Feeds HoldFilter made-up time points, so nothing sleeps and the results do not depend on the
 * machine. One test replays signal sequences for a single shortcut; the other runs two shortcuts
 * through one filter.
 */
#include "core/hotkey/wayland/hold_filter.h"

#include <gtest/gtest.h>

namespace dravo::hotkey::wayland {
namespace {

using namespace std::chrono_literals;

// Signal sequences as a desktop sends them, and the presses and releases they make.
TEST(HoldFilter, RepeatInsideTheWindowKeepsOneHold) {
  struct Step {
    char signal;  // 'A' Activated, 'D' Deactivated, 'T' time passes (poll)
    int at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string edges;  // P press, R release, in order
  };
  const std::vector<Case> cases = {
      {"press and release", {{'A', 0}, {'D', 500}, {'T', 530}}, "PR"},
      {"release is held back until the window passes", {{'A', 0}, {'D', 500}, {'T', 510}}, "P"},
      {"repeat: Deactivated then Activated at once",
       {{'A', 0}, {'D', 500}, {'A', 502}, {'T', 600}, {'D', 900}, {'T', 930}},
       "PR"},
      {"two holds", {{'A', 0}, {'D', 100}, {'T', 200}, {'A', 300}, {'D', 400}, {'T', 500}}, "PRPR"},
      {"Activated twice without a release", {{'A', 0}, {'A', 100}, {'D', 200}, {'T', 300}}, "PR"},
      {"release without a press", {{'D', 0}, {'T', 100}}, ""},
      {"lost release: the hold stays for the watchdog", {{'A', 0}, {'T', 60000}}, "P"},
  };
  // Any start would do, as only differences between times matter.
  const auto t0 = HoldFilter::Clock::time_point{} + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With 20 ms, a release at 500 is due at 520: the poll at 530 sees it and the one at 510 does
    // not.
    HoldFilter f(20ms);
    std::string edges;
    for (const auto& s : c.steps) {
      auto at = t0 + std::chrono::milliseconds(s.at_ms);
      // Due releases are collected before the step's own signal, so a T step does only this.
      for (const auto& id : f.due(at)) edges += id == "dictate" ? "R" : "?";
      if (s.signal == 'A' && f.activated("dictate", at)) edges += "P";
      if (s.signal == 'D') f.deactivated("dictate", at);
    }
    EXPECT_EQ(edges, c.edges);
  }
}

TEST(HoldFilter, ShortcutsAreFilteredApartAndTheNextDeadlineIsTheEarliest) {
  HoldFilter f(20ms);
  const auto t0 = HoldFilter::Clock::time_point{} + 1h;
  EXPECT_TRUE(f.activated("dictate", t0));
  EXPECT_TRUE(f.activated("markdown", t0));
  f.deactivated("markdown", t0 + 5ms);
  f.deactivated("dictate", t0 + 10ms);
  // markdown is due at 5 + 20 = 25 ms, dictate at 10 + 20 = 30 ms.
  EXPECT_EQ(f.next_deadline(), t0 + 25ms);
  EXPECT_TRUE(f.activated("dictate", t0 + 11ms) == false);  // dictate's repeat
  // The repeat at 11 ms cancelled dictate's deadline, so only markdown is released.
  EXPECT_EQ(f.due(t0 + 40ms), std::vector<std::string>{"markdown"});
  EXPECT_TRUE(f.held("dictate"));
  EXPECT_FALSE(f.held("markdown"));
  EXPECT_FALSE(f.next_deadline());
}

}  // namespace
}  // namespace dravo::hotkey::wayland
