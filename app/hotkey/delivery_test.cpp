/*
 * Checks the delivery follow-up steps, the lost-history report and the clean-up routes without a
 * desktop or a network. The note_delivery tests take their context from Rig, whose hooks count
 * calls and whose notifier is a fake, then read the counts back. One of them swaps in the real
 * paste-check recorder to see what the state keeps across several outcomes. The log tests read
 * captured events.
 */
#include "app/hotkey/delivery.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"
#include "core/hotkey/driver_fakes.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"

namespace dravo::app::hotkey {
namespace {

// The hooks from ctx() capture this, so a Rig must outlive its contexts and stay where it is.
// Contexts made from one Rig add to the same counters.
struct Rig {
  std::vector<uint64_t> paste_checks;
  int cleared = 0, published = 0;
  bool clear_fails = false;
  std::shared_ptr<dravo::hotkey::testing::FakeNotifier> notifier =
      std::make_shared<dravo::hotkey::testing::FakeNotifier>();
  DeliveryContext ctx() {
    DeliveryContext c;
    c.record_paste_check = [this](const DeliveryOutcome&, uint64_t ms) { paste_checks.push_back(ms); };
    c.clear_first_dictation_pending = [this]() -> Status<std::string> {
      // Counted before the failure is decided, so a clearing that fails still shows as an attempt.
      ++cleared;
      if (clear_fails) return Err(std::string("disk full"));
      return {};
    };
    c.publish_attention = [this] { ++published; };
    c.notifier = notifier;
    // A fixed clock, so the time handed to the recorder can be compared exactly.
    c.unix_ms = [] { return uint64_t{77}; };
    return c;
  }
};

TEST(NoteDelivery, PastedClearsTheMarkerAndShowsNothing) {
  Rig rig;
  note_delivery(rig.ctx(), DeliveryPasted{}, "T", false);
  EXPECT_EQ(rig.paste_checks, std::vector<uint64_t>{77});
  EXPECT_EQ(rig.cleared, 1);
  EXPECT_EQ(rig.published, 1);
  EXPECT_EQ(rig.notifier->notices.size(), 0u);

  log::ScopedCapture logs;
  // The hook reads the flag when it is called, so setting it here affects the context made on the
  // next line. The failure must come out as a warning and not stop the call.
  rig.clear_fails = true;
  note_delivery(rig.ctx(), DeliveryPasted{}, "T", false);
  EXPECT_TRUE(logs->contains_message("could not clear the first-dictation row"));
}

TEST(NoteDelivery, NoticesForWhatDidNotPaste) {
  struct Row {
    DeliveryOutcome outcome;
    bool in_history;
    std::string title, body;
    // Written as plain numbers, so the test also pins the values of the click constants: 9 for the
    // clipboard notice, 1 for a failed delivery.
    uint8_t click;
  } rows[] = {
      {DeliveryOnClipboard{"focus lost"}, false, "Dravo: copied to clipboard",
       "Couldn't paste automatically (focus lost). Your dictation is on the clipboard, so paste it yourself.", 9},
      {DeliveryFailed{"no display"}, true, "Dravo: delivery failed",
       "Couldn't deliver your dictation (no display). It's still in your history, so you can copy it from there.", 1},
      {DeliveryFailed{"no display"}, false, "Dravo: delivery failed",
       "Couldn't deliver your dictation (no display). Dravo will try to save it to your history.", 1},
  };
  for (const auto& row : rows) {
    // A fresh Rig for each row, so the count of one notice belongs to that row alone.
    Rig rig;
    note_delivery(rig.ctx(), row.outcome, "T7", row.in_history);
    EXPECT_EQ(rig.cleared, 0);  // the marker stays
    ASSERT_EQ(rig.notifier->notices.size(), 1u);
    EXPECT_EQ(rig.notifier->notices.items()[0],
              (dravo::hotkey::Notice{"T7", row.title, row.body, row.click, "injection-outcome"}));
  }
}

TEST(NoteDelivery, MissingStatesAreSkipped) {
  Rig rig;
  DeliveryContext c = rig.ctx();
  // Assigning nullptr empties the std::function, which is how a context says that a state is not
  // available.
  c.record_paste_check = nullptr;
  c.clear_first_dictation_pending = nullptr;
  note_delivery(c, DeliveryPasted{}, "T", false);
  // Publishing does not depend on the two missing hooks.
  EXPECT_EQ(rig.published, 1);
}

TEST(NoteDelivery, ThePasteCheckKeepsTheFallbackCause) {
  namespace pr = pipeline_runner;
  auto state = std::make_shared<pr::PasteCheckState>();
  Rig rig;
  DeliveryContext c = rig.ctx();
  c.record_paste_check = paste_check_recorder(state);
  note_delivery(c, DeliveryOnClipboard{"inject exceeded its budget", pr::ClipboardFallbackCause::TimedOut}, "T", false);
  EXPECT_EQ(state->last(), (pr::LastFallback{77, pr::ClipboardFallbackCause::TimedOut}));
  // A failed delivery is no clipboard fallback: the earlier TimedOut entry has to survive it.
  note_delivery(c, DeliveryFailed{"no display"}, "T", false);
  EXPECT_EQ(state->last(), (pr::LastFallback{77, pr::ClipboardFallbackCause::TimedOut}));
  // A paste clears the cause; the time stays.
  note_delivery(c, DeliveryPasted{}, "T", false);
  EXPECT_EQ(state->last(), (pr::LastFallback{77, std::nullopt}));
}

TEST(HistoryNotSaved, OneErrorLineWithRedactedError) {
  log::ScopedCapture logs;
  pipeline_runner::DictationTrace trace;
  trace.engine.asr = "parakeet";
  trace.engine.asr_model = "parakeet-tdt-0.6b-v3-int8-prs";
  // The path holds a user name, which must be gone from the logged error below.
  notify_history_not_saved("T1", trace, "open /home/ann/.local/share/dravo/history.lmdb: denied");
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  // The captured field keeps the quotes of its string value, hence the escaped ones here.
  EXPECT_EQ(events[0].field("stage"), "\"history\"");
  EXPECT_EQ(events[0].field("error").find("ann"), std::string::npos) << events[0].field("error");
  // The trace names a real model, so the report takes the branch that adds this field.
  EXPECT_NE(events[0].field("asr_model"), "");
}

TEST(CloudCleanupStage, FallbackOnlyWithANonBlankModel) {
  // Prices are derived from the index: provider 1 gives (1.0, 2.0), which shows that the lookup
  // received the index stored in the route.
  auto pricing = [](uint8_t i, const std::string&) { return std::make_pair(double(i), 2.0 * i); };
  // Provider and model are both present, but the model is only spaces, so one route is expected.
  CleanupRouteSettings s{config::CleanupProvider::OpenAi, "gpt-x", config::CleanupProvider::Anthropic, "   "};
  auto stage = build_cloud_cleanup_stage(s, nullptr, pricing, {"a"}, std::string("b"), 1);
  ASSERT_EQ(stage.routes.size(), 1u);
  EXPECT_EQ(stage.routes[0].provider_id, "openai");
  EXPECT_EQ(stage.routes[0].provider_index, 1);
  EXPECT_EQ(stage.routes[0].price, std::make_pair(1.0, 2.0));
  EXPECT_EQ(stage.mode, 1);
  s.fallback_model = "claude-y";
  stage = build_cloud_cleanup_stage(s, nullptr, pricing, {}, std::nullopt, 0);
  ASSERT_EQ(stage.routes.size(), 2u);
  EXPECT_EQ(stage.routes[1].provider_id, "anthropic");
  EXPECT_EQ(stage.routes[1].model_id, "claude-y");
  // The opposite gap: the model is still "claude-y", but without a provider the fallback is
  // dropped again.
  s.fallback_provider.reset();
  EXPECT_EQ(build_cloud_cleanup_stage(s, nullptr, pricing, {}, std::nullopt, 0).routes.size(), 1u);
}

}  // namespace
}  // namespace dravo::app::hotkey
