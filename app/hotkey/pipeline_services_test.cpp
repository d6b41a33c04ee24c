// One accepted capture through the whole pipeline and the real X11 delivery: the text
// is pasted into a focused window of another client, kept in history and traced; when
// another window takes the focus before the paste, it gets nothing.
#include "app/hotkey/pipeline_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/hotkey/pipeline_test_support.h"
#include "core/pipeline_runner/delivery/x11/linux_x11.h"
#include "core/pipeline_runner/delivery/x11/x11_test_client.h"

namespace dravo::app::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::PipelineRig;
namespace pr = dravo::pipeline_runner;

TEST(PipelineServices, AnAcceptedCaptureIsPastedIntoTheFocusedWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services";
  PipelineRig rig;
  auto clipboard = pr::open_x11_clipboard();
  ASSERT_TRUE(clipboard.has_value()) << clipboard.error();
  // The sink keeps its own copy of the shared bundle, so the injector has to be in place before
  // `rig.shared()` is called.
  rig.injector_override = std::make_shared<pr::SystemTextInjector>(*clipboard, pr::x11_paste_keyboard());
  pr::testing::X11Client target(true);
  ASSERT_TRUE(target.ok());

  rig.to_processing();
  PipelineSink sink(rig.shared());
  sink.accept(rig.record(rig.segmented(PipelineRig::recognised("twenty three apples"))));

  // `accept` only spawns the run, so the test waits for the history insert before it looks at
  // anything.
  ASSERT_TRUE(rig.store->inserted.wait_for(1));
  // The expected text comes from the application's own normalize stage, so the test does not fix
  // how the number words are written.
  const std::string expected = rig.app->normalize_stage().run("twenty three apples").text;
  // The target is another X client and receives the text on its own time. This polls up to 2000
  // times with 1 ms sleeps, so it gives up after roughly two seconds or more, and the comparison
  // below then fails on an empty string.
  for (int i = 0; i < 2000 && !target.pasted().count("UTF8_STRING"); ++i) std::this_thread::sleep_for(1ms);
  auto pasted = target.pasted();
  EXPECT_EQ(pasted["UTF8_STRING"], expected);
  // Clipboard managers that know this KDE hint leave a selection marked "secret" out of their
  // history.
  EXPECT_EQ(pasted["x-kde-passwordManagerHint"], "secret");

  auto entry = rig.store->only("trace-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->raw_text, "twenty three apples");
  EXPECT_EQ(entry->cleaned_text, expected);
  // The trace sink is waited for separately from the history store, as the two are written
  // independently.
  ASSERT_TRUE(rig.sink->traces.wait_for(1));
  const pr::DictationTrace& trace = rig.sink->traces.items().at(0);
  EXPECT_EQ(trace.outcome, pr::DictationOutcome::Pasted);
  EXPECT_FALSE(trace.clipboard_fallback_cause);
  EXPECT_TRUE(trace.timings_ms.inject);
  // History and the trace sink must hold the same trace, field for field.
  EXPECT_EQ(entry->trace, trace);
  EXPECT_EQ(rig.coordinator->state(), dravo::hotkey::CoordinatorState::Idle);
}

// The real injector, with the focus moved to another window just before it delivers
// (a password prompt opening while the text is cleaned up).
class FocusMovedBeforeDelivery : public pr::TextInjector {
 public:
  FocusMovedBeforeDelivery(std::shared_ptr<pr::TextInjector> real, Window to) : real_(std::move(real)), to_(to) {}
  // This form passes straight through; the focus is moved only in `inject_with_progress`, so the
  // scenario depends on the pipeline delivering through that one.
  pr::InjectionOutcome inject(std::string_view text, pr::PasteCombo combo) override {
    return real_->inject(text, combo);
  }
  pr::InjectionOutcome inject_with_progress(std::string_view text, pr::PasteCombo combo,
                                            pr::DeliveryProgress& progress) override {
    // A separate connection makes the change look like another client's. `XSync` waits until the
    // server has handled the request, so the focus has moved before the real injector starts.
    Display* d = XOpenDisplay(nullptr);
    XSetInputFocus(d, to_, RevertToParent, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return real_->inject_with_progress(text, combo, progress);
  }
  // Answers with the real focus, so the pipeline can notice the move.
  std::optional<uint64_t> focused_window() override { return real_->focused_window(); }

 private:
  std::shared_ptr<pr::TextInjector> real_;
  Window to_;
};

TEST(PipelineServices, AWindowThatTookTheFocusAfterTheCaptureGetsNoKeystroke) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services";
  PipelineRig rig;
  auto clipboard = pr::open_x11_clipboard();
  ASSERT_TRUE(clipboard.has_value()) << clipboard.error();
  pr::testing::X11Client prompt(true), target(true);  // the target has the focus at the end
  ASSERT_TRUE(prompt.ok() && target.ok());
  rig.injector_override = std::make_shared<FocusMovedBeforeDelivery>(
      std::make_shared<pr::SystemTextInjector>(*clipboard, pr::x11_paste_keyboard()), prompt.window());

  rig.to_processing();
  PipelineSink sink(rig.shared());
  sink.accept(rig.record(rig.segmented(PipelineRig::recognised("my secret words"))));

  ASSERT_TRUE(rig.store->inserted.wait_for(1));
  // No key event at all may reach the prompt, which is stricter than finding no pasted text there.
  EXPECT_TRUE(prompt.keys().empty());
  EXPECT_TRUE(target.pasted().empty());
  auto entry = rig.store->only("trace-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->raw_text, "my secret words");  // kept in the history
  EXPECT_EQ(entry->trace.outcome, pr::DictationOutcome::Failed);
  ASSERT_TRUE(entry->trace.failure);
  // The reason is compared too, so a delivery that failed for some other cause does not pass.
  EXPECT_EQ(entry->trace.failure->error, pr::kFocusMovedReason);
  ASSERT_TRUE(rig.notices->notices.wait_for(1));
  EXPECT_EQ(rig.notices->notices.items()[0].title, "Dravo: delivery failed");
}

}  // namespace
}  // namespace dravo::app::hotkey
