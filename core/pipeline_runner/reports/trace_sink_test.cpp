/*
 * Runs the sink against a scoped log capture and checks the level, message and fields of what
 * arrives. Dictation traces come from shared fixtures and pass through the real serialiser, while
 * the other records are small fakes with fixed renderings or errors. The last test compares whole
 * formatted lines, which pins the field order and quoting as well.
 */
#include "core/pipeline_runner/reports/trace_sink.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/base/log_capture.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"
#include "core/pipeline_runner/reports/trace_json.h"

namespace dravo::pipeline_runner {
namespace {

// Returns the result it was built with, so a test picks the JSON or the error; the fakes below
// have theirs built in.
struct FakeJson : MeetingTraceRecord {
  Result<std::string, std::string> out;
  explicit FakeJson(Result<std::string, std::string> o) : out(std::move(o)) {}
  Result<std::string, std::string> compact_json() const override { return out; }
};
struct FakeNotes : MeetingNotesRecord {
  Result<std::string, std::string> compact_json() const override { return std::string(R"({"n":1})"); }
};
struct FakeCrash : CrashRecord {
  Result<std::string, std::string> compact_json() const override { return Err(std::string("key must be a string")); }
};
struct FakeDebug : UsageSignalRecord {
  std::string debug_rendering() const override { return R"(Feature("markdown_clean"))"; }
};

TEST(TracingTraceSink, DictationIsLoggedAsItsJsonOnOneLine) {
  // Has to exist before the sink is called, since it is what collects the events.
  log::ScopedCapture logs;
  TracingTraceSink sink;
  sink.record(testing::full_trace());
  auto events = logs->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Info);
  EXPECT_EQ(events[0].target, "dravo_core::trace");
  EXPECT_EQ(events[0].message, "dictation_complete");
  // Compared with a fresh serialisation of the same fixture, so a trace that does not use the own
  // server must also pass through the name replacement unchanged.
  EXPECT_EQ(events[0].field("trace"), *trace_to_json(testing::full_trace()));
  EXPECT_EQ(events[0].field("trace").find('\n'), std::string::npos);
}

// The user's own server never reaches the log by its model name.
TEST(TracingTraceSink, OwnServerModelIsLoggedAsCustom) {
  DictationTrace t = testing::full_trace();
  t.engine.llm_provider = "own_server";
  t.engine.llm_model = "my-private-finetune";
  // Only the second attempt is moved to the own server; the openai attempt expected at the end
  // shows that the others keep their names.
  t.cost.attempts[1].provider = "own_server";
  t.cost.attempts[1].model = "my-private-finetune";
  log::ScopedCapture logs;
  TracingTraceSink().record(t);
  EXPECT_FALSE(logs->any_line_contains("my-private-finetune"));
  const std::string logged = logs->events().at(0).field("trace");
  EXPECT_NE(logged.find(R"("llm_provider":"own_server","llm_model":"custom")"), std::string::npos);
  EXPECT_NE(logged.find(R"("provider":"own_server","model":"custom")"), std::string::npos);
  EXPECT_NE(logged.find(R"("provider":"openai","model":"gpt-4.1-mini")"), std::string::npos);
}

TEST(TracingTraceSink, FailuresAndLevels) {
  DictationTrace bad = testing::skeleton_trace();
  // JSON has no NaN, so this one field makes trace_to_json return an error instead of text.
  bad.audio.peak_dbfs = std::numeric_limits<float>::quiet_NaN();
  {
    // With INFO off, the good trace leaves no event and the bad one exactly one, which shows that
    // the failure path does not depend on the INFO check.
    log::ScopedCapture logs(log::Level::Error);  // INFO filtered out
    TracingTraceSink sink;
    sink.record(testing::skeleton_trace());
    EXPECT_TRUE(logs->events().empty());
    sink.record(bad);
    auto events = logs->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "failed to serialize dictation trace");
    EXPECT_NE(events[0].field("err").find("AudioInfo.peak_dbfs is not finite (NaN)"), std::string::npos);
  }
  log::ScopedCapture logs;
  TracingTraceSink sink;
  sink.record_meeting(FakeJson(std::string(R"({"m":2})")));
  sink.record_meeting_notes(FakeNotes());
  sink.record_crash(FakeCrash());
  sink.record_usage(FakeDebug());
  // The sink inherits the empty default, so four records still give four lines.
  sink.drain();
  auto lines = logs->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"(INFO dravo_core::trace: meeting_complete trace={"m":2})");
  // Notes are the one record logged with an extra event field, placed before the JSON. The JSON
  // stands raw, while plain strings such as event and err are quoted.
  EXPECT_EQ(lines[1], R"(INFO dravo_core::trace: meeting_notes event="meeting_notes" report={"n":1})");
  EXPECT_EQ(lines[2], R"(ERROR dravo_core::trace: failed to serialize the crash report err="key must be a string")");
  EXPECT_EQ(lines[3], R"(INFO dravo_core::trace: usage_signal signal=Feature("markdown_clean"))");
}

}  // namespace
}  // namespace dravo::pipeline_runner
