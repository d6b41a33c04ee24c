/*
 * Checks the code table in both directions and the effects of counting a failure. The counting
 * tests install a log capture first, then call `count_failure` on local counters and compare the
 * total, the stored code and the logged events. One of them starts from a poisoned slot.
 */
#include "core/llm/runtime_failure.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::llm {
namespace {

TEST(LocalRuntimeFailureCodes, EveryReasonRoundTripsAndOnlyExactCodesMatch) {
  for (size_t i = 0; i < kLocalRuntimeFailureCount; ++i) {
    const auto f = static_cast<LocalRuntimeFailure>(i);
    EXPECT_EQ(local_failure_from_reason_code(reason_code(f)), f);
  }
  struct Case {
    std::string text;
    std::optional<LocalRuntimeFailure> reason;
  };
  // Near misses in letter case or surrounding spaces must find nothing, since the lookup compares
  // whole strings.
  const Case cases[] = {
      {"ready_timeout", LocalRuntimeFailure::ReadyTimeout},
      {"download_failed", LocalRuntimeFailure::DownloadFailed},
      {"Ready_Timeout", std::nullopt},
      {"READY_TIMEOUT", std::nullopt},
      {"ready_timeout ", std::nullopt},
      {" ready_timeout", std::nullopt},
      {"", std::nullopt},
      {"cancelled", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_failure_from_reason_code(c.text), c.reason) << '"' << c.text << '"';
  // Pins a number too, because the round trip above passes for any order of distinct words.
  EXPECT_EQ(static_cast<int>(*local_failure_from_reason_code("ready_timeout")), 3);
}

TEST(LocalRuntimeFailureCounting, CountsStoresTheCodeAndLogsEveryField) {
  log::ScopedCapture capture;
  FailureCounters counters;
  counters.model_id = "orvil-0-8b-q4-k-m";
  counters.backend = "cpu";
  count_failure(counters, LocalRuntimeError::of(LocalRuntimeFailure::ReadyTimeout, "not ready"), std::nullopt);
  // The braces follow the member order, so the reason comes last, after the detail and the logs.
  count_failure(counters, {"spawn failed", {"line one", "line \"two\""}, LocalRuntimeFailure::SpawnFailed},
                std::string("01J0TRACE"));
  EXPECT_EQ(counters.failures.load(), 2u);
  EXPECT_EQ(counters.last_failure, "spawn_failed");

  const auto events = capture->events_with("local cleanup runtime failure counted");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "dravo_core::llm::local_runtime");
  EXPECT_EQ(events[0].field("local_cleanup_failed"), "true");
  // Captured text fields keep their quotes, while the bool above has none.
  EXPECT_EQ(events[0].field("reason"), "\"ready_timeout\"");
  EXPECT_EQ(events[0].field("llm_provider"), "\"local\"");
  EXPECT_EQ(events[0].field("llm_model"), "\"orvil-0-8b-q4-k-m\"");
  EXPECT_EQ(events[0].field("backend"), "\"cpu\"");
  EXPECT_EQ(events[0].field("trace_id"), "\"-\"");
  EXPECT_EQ(events[0].field("detail"), "\"not ready\"");
  EXPECT_EQ(events[0].field("logs"), "[]");
  EXPECT_EQ(events[1].field("trace_id"), "\"01J0TRACE\"");
  // The list goes to the log raw, so the quotes inside it are escaped once, by the quoting of each
  // line.
  EXPECT_EQ(events[1].field("logs"), "[\"line one\", \"line \\\"two\\\"\"]");
}

TEST(LocalRuntimeFailureCounting, APoisonedSlotKeepsItsCodeWhileCountingGoesOn) {
  log::ScopedCapture capture;
  FailureCounters counters;
  counters.last_failure = "empty_output";
  counters.last_failure_poisoned = true;
  // This failure's own code is "request_failed", so an unchanged "empty_output" shows that the
  // flag blocks the store but neither the count nor the log.
  count_failure(counters, LocalRuntimeError::of(LocalRuntimeFailure::RequestFailed, "x"), std::nullopt);
  EXPECT_EQ(counters.failures.load(), 1u);
  EXPECT_EQ(counters.last_failure, "empty_output");
  EXPECT_EQ(capture->events_with("local cleanup runtime failure counted").size(), 1u);
}

}  // namespace
}  // namespace dravo::llm
