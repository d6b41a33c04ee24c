/*
 * Checks how PasteCheckState reduces a run of delivery outcomes to one last fallback, and how
 * facts_from turns that and the other facts into the details text, which is compared as a whole
 * string.
 */
#include "core/pipeline_runner/delivery/x11/paste_check.h"

#include <gtest/gtest.h>

namespace dravo::pipeline_runner {
namespace {

TEST(PasteCheck, RecordKeepsTheLastFallbackUntilAPaste) {
  PasteCheckState state;
  state.record({InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed, "r"}}, 1000);
  // A Failed outcome leaves the record alone: the time stays 1000 and does not become 2000.
  state.record({InjectionOutcome::Failed{"x"}}, 2000);
  EXPECT_EQ(state.last(), (LastFallback{1000, ClipboardFallbackCause::PasteKeystrokeFailed}));
  // A paste clears the cause but keeps the fallback's time, so the details below say "none" while
  // 1000 is still held.
  state.record({InjectionOutcome::Pasted{}}, 3000);
  EXPECT_EQ(state.last(), (LastFallback{1000, std::nullopt}));

  auto facts = facts_from("2.10.4", std::nullopt, AccessibilityState::Allowed, TemporaryLocation::NotApplicable,
                          state.last(), {});
  EXPECT_EQ(facts.details,
            "Dravo 2.10.4\nOS: linux unknown\nAccessibility: allowed\nTemporary location: "
            "not_applicable\nLast fallback: none\nRecent outcomes: ");
}

TEST(PasteCheck, DetailsNameTheCauseAndOutcomesInOrder) {
  // The fallback's time, 5 here, does not appear in the details; its cause does.
  auto facts = facts_from("1.0", "Debian 12", AccessibilityState::Off, TemporaryLocation::False,
                          {5, ClipboardFallbackCause::TimedOut},
                          {DictationOutcome::ClipboardFallback, DictationOutcome::Pasted, DictationOutcome::NoSpeech});
  EXPECT_EQ(facts.details,
            "Dravo 1.0\nOS: linux Debian 12\nAccessibility: off\nTemporary location: false\n"
            "Last fallback: timed_out\nRecent outcomes: clipboard_fallback, pasted, no_speech");
  EXPECT_EQ(facts.recent_outcomes.size(), 3u);
}

}  // namespace
}  // namespace dravo::pipeline_runner
