/*
 * Tests the replaceable trace sink and the function that chooses what goes into it. The first test
 * blocks one record inside the old sink and shows that a swap and later calls go ahead regardless.
 * The other two call the chooser with fake factories and check which sink comes back, how many
 * sinks were combined and what was logged.
 */
#include "app/hotkey/trace_sink.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/hotkey/test_sinks.h"
#include "core/base/log_capture.h"

namespace dravo::app::hotkey {
namespace {

namespace pr = pipeline_runner;

using testing::CountingSink;
using testing::Usage;

TEST(SwappableTraceSink, SwapDoesNotWaitForABlockedRecord) {
  auto old_sink = std::make_shared<CountingSink>();
  auto new_sink = std::make_shared<CountingSink>();
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // Set before the thread starts, because the sink reads this plain pointer without a lock. The
  // future it points to stays alive until after the join.
  old_sink->gate = &gate;
  SwappableTraceSink sink(old_sink);
  // The count of three awaited below is made up of the local pointer, the wrapper's inner pointer
  // and the copy the running call took. Reaching it proves that the call has picked the old sink,
  // so the swap cannot overtake it.
  std::thread blocked([&] { sink.record(pr::DictationTrace{}); });
  while (old_sink.use_count() < 3) std::this_thread::yield();  // the record holds its share
  sink.replace_inner(new_sink);                                // returns at once
  sink.record_usage(Usage{});
  sink.drain();
  EXPECT_EQ(new_sink->usage, 1);
  EXPECT_EQ(new_sink->drains, 1);
  // Opened only after the swap and the calls on the new sink, so a swap that waited for the record
  // would hang the test. Joining before the counts are read makes sure that the record has
  // finished.
  open.set_value();
  blocked.join();
  EXPECT_EQ(old_sink->records, 1);  // finished on the old sink
  EXPECT_EQ(new_sink->records, 0);
}

TEST(BuildTraceSink, ExporterJoinsTheLogSinkOnlyWhenBuilt) {
  // Notes how many sinks each composite call receives. Three builds follow and only the last
  // combines anything, so the list ends as a single entry of 2: the log sink and the exporter.
  std::vector<size_t> composed;
  CompositeFactory composite = [&](std::vector<std::shared_ptr<TraceSink>> sinks) -> std::shared_ptr<TraceSink> {
    composed.push_back(sinks.size());
    return std::make_shared<CountingSink>();
  };
  ExporterFactory ok = [](const std::string&,
                          const std::string& version) -> Result<std::shared_ptr<TraceSink>, std::string> {
    EXPECT_EQ(version, "1.2.3+abc1234");
    return std::shared_ptr<TraceSink>(std::make_shared<CountingSink>());
  };
  ExporterFactory bad = [](const std::string&, const std::string&) -> Result<std::shared_ptr<TraceSink>, std::string> {
    return Err(std::string("bad endpoint"));
  };
  log::ScopedCapture logs;
  auto off = build_trace_sink(false, "https://x", "1.2.3+abc1234", ok, composite);
  // The fakes return a CountingSink, so this cast succeeds only when the local log sink came back
  // by itself.
  EXPECT_NE(dynamic_cast<pr::TracingTraceSink*>(off.get()), nullptr);
  auto failed = build_trace_sink(true, "https://x", "1.2.3+abc1234", bad, composite);
  EXPECT_NE(dynamic_cast<pr::TracingTraceSink*>(failed.get()), nullptr);
  auto on = build_trace_sink(true, "https://x", "1.2.3+abc1234", ok, composite);
  EXPECT_EQ(composed, std::vector<size_t>{2});
  auto events = logs->events();
  // The build with telemetry off returns before logging, which leaves one error from the failed
  // exporter and one notice from the successful build.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].field("err"), "\"bad endpoint\"");
  EXPECT_EQ(events[1].message, "OTLP telemetry publication enabled");
}

TEST(BuildTraceSink, AnEmptyEndpointBuildsNoExporter) {
  bool asked = false;
  // Records that it was called and would also fail, so a wrong call shows both in the flag and as
  // an error in the log.
  ExporterFactory exporter = [&](const std::string&,
                                 const std::string&) -> Result<std::shared_ptr<TraceSink>, std::string> {
    asked = true;
    return Err(std::string("would export to a default local port"));
  };
  // An empty std::function throws when called, so reaching it would fail the test.
  CompositeFactory composite;  // never reached
  log::ScopedCapture logs;
  auto sink = build_trace_sink(true, "", "1.2.3+abc1234", exporter, composite);
  EXPECT_NE(dynamic_cast<pr::TracingTraceSink*>(sink.get()), nullptr);
  EXPECT_FALSE(asked);
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  // Info rather than Error: an unset endpoint counts as a configuration, not as a failure.
  EXPECT_EQ(events[0].level, log::Level::Info);
}

}  // namespace
}  // namespace dravo::app::hotkey
