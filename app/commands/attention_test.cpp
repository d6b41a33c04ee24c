// The attention list and the paste check through the router.
#include "app/commands/attention.h"

#include <gtest/gtest.h>

#include "app/base/app_info.h"
#include "app/base/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/hotkey/test_sinks.h"
#include "app/lifecycle/attention_publisher.h"
#include "core/pipeline_runner/reports/machine_facts.h"

namespace dravo::commands {
namespace {

namespace pr = pipeline_runner;
using testing::RouterRig;

TEST(AttentionCommand, AnswersAFreshListAndSendsItOnce) {
  RouterRig rig;
  // Atomic because the command publishes from the blocking pool and not from the test's thread.
  std::atomic<int> computed{0};
  std::vector<std::string> sent;
  app::lifecycle::AttentionOutlets out;
  // Two of these facts each put an item in the list: the pending first dictation and the timed-out
  // paste. Accessibility is set as trusted, and the expected list has no item about it.
  out.facts = [&computed] {
    ++computed;
    app::lifecycle::AttentionFacts f;
    f.accessibility_trusted = true;
    f.first_dictation_pending = true;
    f.last_paste_failure = pr::ClipboardFallbackCause::TimedOut;
    return f;
  };
  out.emit = [&sent](std::string payload) -> Status<std::string> {
    sent.push_back(std::move(payload));
    return {};
  };
  // This outlet and `spawn_blocking` run their work at once on the calling thread, so nothing is
  // left queued when the counts are checked.
  out.post_to_main = [](std::function<void()> work) { work(); };
  out.update_tray = [](auto, auto) {};
  out.spawn_blocking = [](std::function<void()> work) { work(); };
  rig.states->manage(std::make_shared<app::lifecycle::AttentionPublisher>(std::move(out)));

  const auto first = rig.call("get_attention_items");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(
      first.json,
      R"([{"kind":"try_first_dictation","sentence":"Try your first dictation.","short":"Try your first dictation","action":"Try dictation","actionKind":"open_setup_at_try","page":"home","target":null,"notice":false},)"
      R"({"kind":"paste_check","sentence":"Your last dictation went to the clipboard.","short":"Your last dictation went to the clipboard","action":"Check pasting","actionKind":"open_paste_check","page":"home","target":null,"notice":true}])");
  testing::write_golden("attention-items.json", first.json);
  // Each call computes again; an unchanged list is not sent again.
  EXPECT_EQ(rig.call("get_attention_items"), first);
  // Two calls give two computations but one emitted payload, and that payload is the same text the
  // first call answered.
  EXPECT_EQ(computed.load(), 2);
  EXPECT_EQ(sent, std::vector<std::string>{first.json});
}

TEST(AttentionCommand, WithoutThePublisherNothingNeedsTheUser) {
  RouterRig rig;
  EXPECT_EQ(rig.call("get_attention_items"), testing::ok("[]"));
}

// Compares the complete JSON, key order and `details` text included. The expected texts are raw
// strings, so `\n` in them is the two-character JSON escape and not a line break. The first case
// holds the time 1234 without a cause and expects null for both fields.
TEST(PasteCheck, FactsJsonAndDetails) {
  const struct {
    const char* name;
    pr::LastFallback last;
    std::vector<pr::DictationOutcome> outcomes;
    std::string json;
  } cases[] = {
      {"an empty history, nothing held",
       {1234, std::nullopt},
       {},
       R"({"appVersion":"0.4.0","osVersion":"12","accessibility":true,"temporaryLocation":false,"lastCause":null,"lastAtUnixMs":null,"recentOutcomes":[],)"
       R"("details":"Dravo 0.4.0\nOS: linux 12\nAccessibility: allowed\nTemporary location: false\nLast fallback: none\nRecent outcomes: "})"},
      {"a fallback held",
       {1700000000000, pr::ClipboardFallbackCause::PasteKeystrokeFailed},
       {pr::DictationOutcome::ClipboardFallback, pr::DictationOutcome::Pasted},
       R"({"appVersion":"0.4.0","osVersion":"12","accessibility":true,"temporaryLocation":false,"lastCause":"paste_keystroke_failed","lastAtUnixMs":1700000000000,"recentOutcomes":["clipboard_fallback","pasted"],)"
       R"("details":"Dravo 0.4.0\nOS: linux 12\nAccessibility: allowed\nTemporary location: false\nLast fallback: paste_keystroke_failed\nRecent outcomes: clipboard_fallback, pasted"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paste_check_json(pr::facts_from("0.4.0", "12", pr::AccessibilityState::Allowed,
                                              pr::TemporaryLocation::False, c.last, c.outcomes)),
              c.json)
        << c.name;
  // An unknown system version reads differently in the two places: null in `osVersion`, but the
  // word "unknown" in `details`. Accessibility that is off is false in the one and "off" in the
  // other.
  const auto off = paste_check_json(
      pr::facts_from("0.4.0", std::nullopt, pr::AccessibilityState::Off, pr::TemporaryLocation::False, {}, {}));
  EXPECT_NE(off.find(R"("osVersion":null,"accessibility":false)"), std::string::npos) << off;
  EXPECT_NE(off.find(R"(OS: linux unknown\nAccessibility: off)"), std::string::npos) << off;
}

// Covers what the pure JSON test cannot: that the command finds the registered states, and that
// only a call with `opened` true is counted.
TEST(PasteCheck, CommandReadsTheRunsStateAndCountsAnOpening) {
  RouterRig rig;
  auto sink = std::make_shared<app::hotkey::testing::CountingSink>();
  auto push_to_talk = std::make_shared<app::hotkey::HotkeyState>();
  // The usage signal goes out through the push-to-talk state's sink, so a counting sink there
  // shows how many openings were recorded.
  push_to_talk->trace_sink = std::make_shared<app::hotkey::SwappableTraceSink>(sink);
  rig.states->manage(push_to_talk);
  auto checks = std::make_shared<pr::PasteCheckState>();
  rig.states->manage(checks);
  // A fallback at 99 followed by a paste at 120 leaves a time without a cause. That is the state
  // in which the command must write null for both fields.
  checks->record(
      pr::InjectionOutcome{pr::InjectionOutcome::ClipboardFallback{pr::ClipboardFallbackCause::TimedOut, "x"}}, 99);
  checks->record(pr::InjectionOutcome{pr::InjectionOutcome::Pasted{}}, 120);  // clears the cause, keeps the time

  const auto answer = rig.call("paste_check_facts", R"({"opened":true})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto v = json::parse(answer.json);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->find("lastCause")->is_null());
  EXPECT_TRUE(v->find("lastAtUnixMs")->is_null());
  EXPECT_EQ(*v->find("appVersion"), json::Value(app::AppInfo::current().version));
  const std::string details = *v->find("details")->as_string();
  // No history was given to this push-to-talk state, so the line of recent outcomes ends right
  // after its label.
  EXPECT_TRUE(details.ends_with("\nLast fallback: none\nRecent outcomes: ")) << details;
  EXPECT_EQ(sink->usage, 1);
  ASSERT_TRUE(rig.call("paste_check_facts", R"({"opened":false})").ok);
  // Still 1: the second call was answered but did not count as an opening.
  EXPECT_EQ(sink->usage, 1);
  // Written from fixed facts and not from the command's answer, whose app and system versions
  // depend on the build and the machine.
  testing::write_golden(
      "paste-check-facts.json",
      paste_check_json(pr::facts_from("0.4.0", "12", pr::AccessibilityState::Allowed, pr::TemporaryLocation::False,
                                      {1700000000000, pr::ClipboardFallbackCause::TimedOut},
                                      {pr::DictationOutcome::ClipboardFallback})));
}

}  // namespace
}  // namespace dravo::commands
