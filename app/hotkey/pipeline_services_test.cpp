// One accepted capture through the whole pipeline and the real X11 delivery: the text
// is pasted into a focused window of another client, kept in history and traced.
#include "app/hotkey/pipeline_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/hotkey/pipeline_test_support.h"
#include "core/pipeline_runner/x11/linux_x11.h"
#include "core/pipeline_runner/x11/x11_test_client.h"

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
  rig.injector_override = std::make_shared<pr::SystemTextInjector>(*clipboard, pr::x11_paste_keyboard());
  pr::testing::X11Client target(true);
  ASSERT_TRUE(target.ok());

  rig.to_processing();
  PipelineSink sink(rig.shared());
  sink.accept(rig.record(rig.segmented(PipelineRig::recognised("twenty three apples"))));

  ASSERT_TRUE(rig.store->inserted.wait_for(1));
  const std::string expected = rig.app->normalize_stage().run("twenty three apples").text;
  for (int i = 0; i < 2000 && !target.pasted().count("UTF8_STRING"); ++i) std::this_thread::sleep_for(1ms);
  auto pasted = target.pasted();
  EXPECT_EQ(pasted["UTF8_STRING"], expected);
  EXPECT_EQ(pasted["x-kde-passwordManagerHint"], "secret");

  auto entry = rig.store->only("trace-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->raw_text, "twenty three apples");
  EXPECT_EQ(entry->cleaned_text, expected);
  ASSERT_TRUE(rig.sink->traces.wait_for(1));
  const pr::DictationTrace& trace = rig.sink->traces.items().at(0);
  EXPECT_EQ(trace.outcome, pr::DictationOutcome::Pasted);
  EXPECT_FALSE(trace.clipboard_fallback_cause);
  EXPECT_TRUE(trace.timings_ms.inject);
  EXPECT_EQ(entry->trace, trace);
  EXPECT_EQ(rig.coordinator->state(), dravo::hotkey::CoordinatorState::Idle);
}

}  // namespace
}  // namespace dravo::app::hotkey
