/*
 * These tests drive the re-paste path at three depths: the whole press handler, run_repaste or
 * repaste_once alone, and the injection closure with a fake injector. RepasteRig supplies an
 * in-memory history, a counting sink and an injector that records what it was given, while
 * BrokenStore stands in where reads must fail. Captured log lines are checked as well, since they
 * tell apart the reasons for pasting nothing.
 */
#include "app/hotkey/repaste.h"

#include <gtest/gtest.h>

#include "app/hotkey/pipeline_test_support.h"
#include "app/hotkey/test_sinks.h"
#include "core/base/log_capture.h"

namespace dravo::app::hotkey {
namespace {

namespace pr = pipeline_runner;

// A store whose every read fails; it counts the reads.
class BrokenStore : public pr::TraceStore {
 public:
  pr::StoreResult<std::vector<pr::HistoryEntry>> recent(size_t) override {
    // Counted before failing, so a test can tell a read that failed from one that was not tried.
    ++reads;
    return Err(fail());
  }
  Status<pr::TraceStoreError> insert(pr::HistoryEntry) override { return Err(fail()); }
  pr::StoreResult<std::optional<pr::HistoryEntry>> by_id(std::string_view) override { return Err(fail()); }
  pr::StoreResult<size_t> prune_at(uint32_t, uint64_t) override { return Err(fail()); }
  pr::StoreResult<size_t> bound_last_n_texts() override { return Err(fail()); }
  pr::StoreResult<std::vector<pr::DeliveredRow>> delivered_rows() override { return Err(fail()); }
  pr::StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override { return Err(fail()); }
  static pr::TraceStoreError fail() { return pr::TraceStoreError::operation("disk gone"); }
  int reads = 0;
};

pr::HistoryEntry entry(std::string id, std::optional<std::string> text, uint64_t at = 1000) {
  pr::HistoryEntry e;
  e.inserted_at_unix_ms = at;
  e.trace.trace_id = std::move(id);
  e.cleaned_text = std::move(text);
  return e;
}

// The lambdas in ctx capture this, so a rig must stay where it was built; a copy would still write
// to the first one's vectors. ctx.app and spawn_blocking are left unset, which gives the Standard
// combo and runs the work in the caller.
struct RepasteRig {
  RepasteRig() {
    state.history = store;
    state.trace_sink = std::make_shared<SwappableTraceSink>(sink);
    ctx.hotkey_state = [this] { return &state; };
    ctx.inject = [this](const std::string& text, config::PasteCombo combo) -> DeliveryOutcome {
      pasted.push_back(text);
      combos.push_back(combo);
      return DeliveryPasted{};
    };
  }
  std::shared_ptr<pr::InMemoryTraceStore> store = std::make_shared<pr::InMemoryTraceStore>();
  std::shared_ptr<testing::CountingSink> sink = std::make_shared<testing::CountingSink>();
  HotkeyState state;
  RepasteContext ctx;
  std::vector<std::string> pasted;
  std::vector<config::PasteCombo> combos;
};

constexpr std::string_view kNothing =
    "re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)";

TEST(RepasteTest, PastesTheNewestFinalTextAndRecordsTheSignal) {
  RepasteRig rig;
  ASSERT_TRUE(rig.store->insert(entry("01OLD", "older", 1000)));
  ASSERT_TRUE(rig.store->insert(entry("01NEW", "newest text", 2000)));
  log::ScopedCapture logs;
  int spawned = 0;
  // Runs the work in place, so the checks below need no waiting, while the count shows that the
  // handler went through spawn_blocking.
  rig.ctx.spawn_blocking = [&](std::function<void()> work) {
    ++spawned;
    work();
  };
  repaste_handler(rig.ctx)();
  EXPECT_EQ(spawned, 1);
  // Of the entries at 1000 and 2000, only the later one's text may arrive, and just once.
  EXPECT_EQ(rig.pasted, std::vector<std::string>{"newest text"});
  EXPECT_EQ(rig.combos, std::vector<config::PasteCombo>{config::PasteCombo::Standard});
  EXPECT_EQ(rig.sink->usage, 1);
  auto events = logs->events();
  auto done = std::find_if(events.begin(), events.end(), [](auto& e) { return e.message == "re-paste completed"; });
  ASSERT_NE(done, events.end());
  // The captured field holds the string with its quotes, hence the escaped ones here.
  EXPECT_EQ(done->field("trace_id"), "\"01NEW\"");
}

TEST(RepasteTest, NothingToPaste) {
  struct Case {
    const char* what;
    std::optional<pr::HistoryEntry> newest;
    bool wipe;
    std::string_view line;
  };
  // The first three cases share one log line. The wipe case has text that could be pasted, so only
  // the flag can stop it, and it must log its own line.
  const Case cases[] = {
      {"empty history", std::nullopt, false, kNothing},
      {"empty final text", entry("01A", ""), false, kNothing},
      {"no final text", entry("01B", std::nullopt), false, kNothing},
      {"wipe in progress", entry("01C", "text"), true, "re-paste: skipped -- \"Remove all data\" is in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig for each case keeps entries, pastes and usage counts from carrying over.
    RepasteRig rig;
    if (c.newest) {
      ASSERT_TRUE(rig.store->insert(*c.newest));
    }
    rig.state.remove_all_data->store(c.wipe);
    log::ScopedCapture logs;
    run_repaste(rig.ctx);
    EXPECT_TRUE(rig.pasted.empty());
    EXPECT_EQ(rig.sink->usage, 0);
    EXPECT_TRUE(logs->contains_message(c.line));
  }
}

TEST(RepasteTest, WipeNeverReadsHistoryAndAReadFailureIsLogged) {
  BrokenStore broken;
  TextInjectFn inject = [](const std::string&, config::PasteCombo) -> DeliveryOutcome { return DeliveryPasted{}; };
  // With the wipe flag set, repaste_once returns before it calls recent, so the count stays 0.
  EXPECT_FALSE(repaste_once(broken, inject, config::PasteCombo::Standard, true));
  EXPECT_EQ(broken.reads, 0);
  log::ScopedCapture logs;
  EXPECT_FALSE(repaste_once(broken, inject, config::PasteCombo::Standard, false));
  EXPECT_TRUE(logs->contains_message("re-paste: could not read history"));

  // No inject is set: run_repaste has to return on the null state before it needs one.
  RepasteContext none;
  none.hotkey_state = [] { return static_cast<HotkeyState*>(nullptr); };
  run_repaste(none);
  EXPECT_TRUE(logs->contains_message("re-paste: HotkeyState not available this session"));
}

// The keystroke waits for the chord to be let go; the combo setting reaches the
// injector; without an injector the delivery fails with the pipeline's reason.
TEST(RepasteTest, TheInjectionWaitsForTheKeysAndMapsTheCombo) {
  auto injector = std::make_shared<testing::FakeInjector>();
  // The reason given here, "slow window", has to come out as the reason of DeliveryOnClipboard at
  // the end.
  injector->outcome = {pr::InjectionOutcome::ClipboardFallback{pr::ClipboardFallbackCause::TimedOut, "slow window"}};
  std::vector<std::string> steps;
  injector->on_keystroke = [&] { steps.push_back("inject"); };
  TextInjectFn inject = repaste_injection(injector, [&] { steps.push_back("keys up"); });
  DeliveryOutcome outcome = inject("again", config::PasteCombo::TerminalCtrlShiftV);
  // Both callbacks append to one list, so this checks the order as well as the calls: the wait
  // comes before the keystroke.
  EXPECT_EQ(steps, (std::vector<std::string>{"keys up", "inject"}));
  ASSERT_EQ(injector->calls_made().size(), 1u);
  EXPECT_EQ(injector->calls_made()[0].text, "again");
  EXPECT_EQ(injector->calls_made()[0].combo, pr::PasteCombo::Terminal);
  ASSERT_TRUE(std::holds_alternative<DeliveryOnClipboard>(outcome));
  EXPECT_EQ(std::get<DeliveryOnClipboard>(outcome).reason, "slow window");

  DeliveryOutcome none =
      repaste_injection(nullptr, [&] { steps.push_back("keys up"); })("again", config::PasteCombo::Standard);
  ASSERT_TRUE(std::holds_alternative<DeliveryFailed>(none));
  EXPECT_EQ(std::get<DeliveryFailed>(none).message, "text delivery is not available this session");
  // Still the two steps of the first injection; a wait in the second would have made three.
  EXPECT_EQ(steps.size(), 2u);  // nothing waited for without a display
}

}  // namespace
}  // namespace dravo::app::hotkey
