/*
 * Checks that the delivery body adds nothing of its own between caller and injector. The table
 * test runs a SystemTextInjector over the in-memory clipboard and keyboard, and compares outcome,
 * clipboard flag and key edges. The later tests swap in a recording injector, which shows which
 * entry point was called and with what, or throws so that the exception can be followed through
 * the runtime's blocking pool to the join result.
 */
#include "core/pipeline_runner/delivery/x11/delivery_body.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/base/runtime.h"
#include "core/pipeline_runner/delivery/x11/fake_clipboard.h"

namespace dravo::pipeline_runner {
namespace {

using Edges = std::vector<KeyEdge>;
// The codes come from FakePasteKeyboard's default layout: 37 is Control, 50 Shift and 55 V.
// Modifiers go down before V and come up after it, in reverse order, and the comparison is exact,
// so a missing or extra release fails too.
const Edges kCtrlV{{37, true}, {55, true}, {55, false}, {37, false}};
const Edges kCtrlShiftV{{37, true}, {50, true}, {55, true}, {55, false}, {50, false}, {37, false}};

TEST(DeliveryBody, DeliversThroughTheInjectorWithTheCallersProgress) {
  struct Case {
    const char* name;
    PasteCombo combo;
    bool trusted;
    bool accept_text;
    bool abandoned_before;
    InjectionOutcome outcome;
    bool clipboard_written;
    // Empty means that no key edge may reach the keyboard at all.
    Edges edges;
  } cases[] = {
      {"standard paste",
       PasteCombo::Standard,
       true,
       true,
       false,
       {InjectionOutcome::Pasted{PasteCheck::TargetAsked}},
       true,
       kCtrlV},
      {"terminal paste",
       PasteCombo::Terminal,
       true,
       true,
       false,
       {InjectionOutcome::Pasted{PasteCheck::TargetAsked}},
       true,
       kCtrlShiftV},
      {"no accessibility",
       PasteCombo::Standard,
       false,
       true,
       false,
       {InjectionOutcome::ClipboardFallback{
           ClipboardFallbackCause::AccessibilityOff,
           "Accessibility permission not granted; the dictated text is on the clipboard, paste it manually"}},
       true,
       {}},
      {"abandoned by the caller before it started",
       PasteCombo::Standard,
       true,
       true,
       true,
       {InjectionOutcome::Failed{"the delivery was abandoned before it started; the clipboard was left untouched"}},
       false,
       {}},
      {"clipboard refuses",
       PasteCombo::Standard,
       true,
       false,
       false,
       {InjectionOutcome::Failed{"failed to write to the X11 clipboard"}},
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes for each case, because recorded edges and clipboard counts accumulate and would
    // leak into the next one.
    auto clipboard = std::make_shared<FakeClipboard>();
    auto keyboard = std::make_shared<FakePasteKeyboard>();
    clipboard->accept_text = c.accept_text;
    keyboard->trusted = c.trusted;
    SystemTextInjector injector{clipboard, keyboard};
    DeliveryProgress progress;
    // Set before the call, so the abandoned case must end ahead of the clipboard write: the flag
    // stays false and no edges appear.
    progress.abandoned = c.abandoned_before;

    EXPECT_EQ(delivery_body("hello world", c.combo, injector, progress), c.outcome);
    EXPECT_EQ(progress.clipboard_written.load(), c.clipboard_written);
    EXPECT_EQ(keyboard->edges(), c.edges);
  }
}

// Records what the body asked of the injector.
struct RecordingInjector : TextInjector {
  // Answers with a refusal unlike the other method's outcome, so a body that called this one would
  // fail the outcome check as well as the call count.
  InjectionOutcome inject(std::string_view, PasteCombo) override {
    ++plain_calls;
    return {InjectionOutcome::Failed{"another text delivery is already in progress"}};
  }
  InjectionOutcome inject_with_progress(std::string_view text, PasteCombo combo, DeliveryProgress& progress) override {
    // Throws before anything is recorded, so the seen_ fields keep their initial values on this
    // path.
    if (fail_with) throw std::runtime_error(*fail_with);
    seen_text = std::string(text);
    seen_combo = combo;
    // Keeps the address rather than a copy, which lets the test prove that the caller's own object
    // arrived.
    seen_progress = &progress;
    return {
        InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed, "synthetic paste failed: x"}};
  }
  std::optional<std::string> fail_with;
  int plain_calls = 0;
  std::string seen_text;
  std::optional<PasteCombo> seen_combo;
  DeliveryProgress* seen_progress = nullptr;
};

TEST(DeliveryBody, WaitsForTheLockAndReturnsTheOutcomeUnchanged) {
  RecordingInjector injector;
  DeliveryProgress progress;
  // The text has a character outside ASCII, so a body that altered or cut its bytes would show.
  auto outcome = delivery_body("über", PasteCombo::Terminal, injector, progress);
  EXPECT_EQ(outcome, (InjectionOutcome{InjectionOutcome::ClipboardFallback{ClipboardFallbackCause::PasteKeystrokeFailed,
                                                                           "synthetic paste failed: x"}}));
  EXPECT_EQ(injector.plain_calls, 0);
  EXPECT_EQ(injector.seen_text, "über");
  EXPECT_EQ(injector.seen_combo, PasteCombo::Terminal);
  EXPECT_EQ(injector.seen_progress, &progress);
}

TEST(DeliveryBody, AFaultOnTheBlockingPoolBecomesAPanickedJoin) {
  rt::Runtime runtime{rt::RuntimeOptions{.name = "delivery-test", .worker_threads = 1}};
  auto injector = std::make_shared<RecordingInjector>();
  injector->fail_with = "keyboard vanished";
  auto progress = std::make_shared<DeliveryProgress>();
  auto joined = runtime
                    .spawn_blocking([injector, progress] {
                      return delivery_body("text", PasteCombo::Standard, *injector, *progress);
                    })
                    .join();
  // The join yields an error instead of rethrowing here, and its message is the exception's own
  // text.
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().is_panic());
  EXPECT_EQ(joined.error().message, "keyboard vanished");
}

}  // namespace
}  // namespace dravo::pipeline_runner
