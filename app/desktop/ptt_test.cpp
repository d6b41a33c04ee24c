/*
 * Checks the verb mapping alone against a table, then fed into a real coordinator, then delivery
 * through a hand-built HotkeyState whose channel the test reads itself. Everything runs on the
 * test's own thread, with no display, socket or running application.
 */
#include "app/desktop/ptt.h"

#include <gtest/gtest.h>

#include "app/hotkey/hotkey_state.h"
#include "core/hotkey/coordinator.h"

namespace dravo::app::desktop {
namespace {

namespace hk = dravo::hotkey;
using shell::PttVerb;

TEST(PttChannel, EachVerbIsTheDictateBindingsEventForTheCoordinatorsState) {
  struct Case {
    const char* name;
    PttVerb verb;
    hk::CoordinatorState state;
    std::optional<hk::HotkeyRole> trigger;
    // The expected role and edge, or none where the verb must give no event.
    std::optional<std::pair<hk::HotkeyRole, hk::HotkeyEdge>> event;
  };
  using S = hk::CoordinatorState;
  using R = hk::HotkeyRole;
  using E = hk::HotkeyEdge;
  // The Markdown row shows that the role comes from the trigger: with Dictate rows alone, a fixed
  // role would pass too.
  const std::vector<Case> cases = {
      {"press", PttVerb::Press, S::Idle, std::nullopt, {{R::Dictate, E::Pressed}}},
      {"release ends the hold", PttVerb::Release, S::Recording, R::Dictate, {{R::Dictate, E::Ended}}},
      {"release with nothing recording", PttVerb::Release, S::Idle, std::nullopt, std::nullopt},
      {"cancel", PttVerb::Cancel, S::Recording, R::Dictate, {{R::Cancel, E::Pressed}}},
      {"toggle starts", PttVerb::Toggle, S::Idle, std::nullopt, {{R::Dictate, E::Pressed}}},
      {"toggle stops the running one", PttVerb::Toggle, S::Recording, R::Dictate, {{R::Dictate, E::Ended}}},
      {"toggle stops a markdown dictation", PttVerb::Toggle, S::Recording, R::Markdown, {{R::Markdown, E::Ended}}},
      {"toggle while processing", PttVerb::Toggle, S::Processing, R::Dictate, std::nullopt},
  };
  const auto at = hk::Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = ptt_event(c.verb, c.state, c.trigger, at, 42);
    // Presence is asserted first because both optionals are dereferenced below; once they agree,
    // checking one is enough.
    ASSERT_EQ(e.has_value(), c.event.has_value());
    if (!e) continue;
    EXPECT_EQ(e->focus, 42u);
    EXPECT_EQ(e->role, c.event->first);
    EXPECT_EQ(e->edge, c.event->second);
    EXPECT_EQ(e->at, at);
    // The mapping leaves the epoch unset, whatever the verb.
    EXPECT_FALSE(e->epoch);
  }
}

// Through the real coordinator: a toggle pair makes one dictation in hold mode.
TEST(PttChannel, ToggleTwiceStartsAndStopsInHoldMode) {
  hk::Coordinator c(false);
  auto first = ptt_event(PttVerb::Toggle, c.state(), c.trigger(), hk::Clock::now());
  ASSERT_TRUE(first);
  EXPECT_EQ(c.handle_event(*first), hk::CoordinatorAction::StartCapture);
  // State and trigger are read again after the first event was handled. The same verb now gives
  // Ended because the coordinator has moved to Recording; from Idle it would give a second
  // Pressed.
  auto second = ptt_event(PttVerb::Toggle, c.state(), c.trigger(), hk::Clock::now());
  ASSERT_TRUE(second);
  EXPECT_EQ(c.handle_event(*second), hk::CoordinatorAction::StopCapture);
}

TEST(PttChannel, WithoutPushToTalkTheRequestIsRefused) { EXPECT_FALSE(deliver_ptt(nullptr, PttVerb::Press)); }

// The verb's edge names the window the injector sees focused as it arrives, and none
// when the desktop cannot tell.
TEST(PttChannel, TheEdgeCarriesTheFocusTheInjectorTells) {
  // Only the focus answer matters here: delivery asks for the focused window and injects nothing,
  // so both inject methods return an empty outcome.
  struct Injector final : pipeline_runner::TextInjector {
    std::optional<uint64_t> focus;
    pipeline_runner::InjectionOutcome inject(std::string_view, pipeline_runner::PasteCombo) override { return {}; }
    pipeline_runner::InjectionOutcome inject_with_progress(std::string_view, pipeline_runner::PasteCombo,
                                                           pipeline_runner::DeliveryProgress&) override {
      return {};
    }
    std::optional<uint64_t> focused_window() override { return focus; }
  };
  // Window 7, then no window: an unknown focus must arrive as none, not as window 0.
  for (std::optional<uint64_t> focus : {std::optional<uint64_t>(7), std::optional<uint64_t>()}) {
    hotkey::HotkeyState ptt;
    auto [tx, rx] = rt::unbounded_channel<hk::HotkeyEvent>();
    // The test keeps the receiving end, so the event stays in the channel until it is read below.
    ptt.events = tx;
    Injector injector;
    injector.focus = focus;
    ASSERT_TRUE(deliver_ptt(&ptt, PttVerb::Press, &injector));
    // No wait is needed: the event was sent on this thread before deliver_ptt returned.
    auto sent = rx.try_recv();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->focus, focus);
  }
}

}  // namespace
}  // namespace dravo::app::desktop
