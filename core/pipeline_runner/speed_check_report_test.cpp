// The speed-check report's debug rendering, as the log sink writes it.
#include "core/pipeline_runner/speed_check_report.h"

#include <gtest/gtest.h>

#include "core/base/log_capture.h"

namespace dravo::pipeline_runner {
namespace {

// Model, prompt and backend are fixed, so cases differ only in the arguments. The Vulkan backend
// appears as 1 in the expected text.
SpeedCheckReport report(llm::LocalProfileTier tier, llm::LocalCleanupSize size, llm::SpeedTiming timing,
                        llm::SpeedVerdict verdict) {
  SpeedCheckReport r;
  r.profile = tier;
  r.size = size;
  r.model = "orvil-2b-q4-k-m";
  r.prompt = "cleanup/v3";
  r.backend = llm::ComputeBackend::Vulkan;
  r.timing = timing;
  r.verdict = verdict;
  return r;
}

TEST(SpeedCheckReport, TheLogSinkWritesItsDebugRendering) {
  using T = llm::LocalProfileTier;
  using S = llm::LocalCleanupSize;
  // Between them the cases cover both sizes and both forms of a timing: 1300 prints as Some(1300),
  // a missing one as None.
  const std::pair<SpeedCheckReport, std::string> cases[] = {
      {report(T::Base, S::Small, {412, 1300}, llm::SpeedVerdict::MoveUp),
       R"(SpeedCheckReport { profile: Base, size: Small, model: "orvil-2b-q4-k-m", prompt: "cleanup/v3", )"
       R"(backend: 1, timing: SpeedTiming { short_ms: Some(412), long_ms: Some(1300) }, verdict: MoveUp })"},
      {report(T::Gpu, S::Large, {900, std::nullopt}, llm::SpeedVerdict::CleanupToSmall),
       R"(SpeedCheckReport { profile: Gpu, size: Large, model: "orvil-2b-q4-k-m", prompt: "cleanup/v3", )"
       R"(backend: 1, timing: SpeedTiming { short_ms: Some(900), long_ms: None }, verdict: CleanupToSmall })"},
  };
  for (const auto& [r, rendering] : cases) {
    // A new capture for each case keeps the count of one event from including the previous case's.
    log::ScopedCapture logs;
    TracingTraceSink().record_speed_check(r);
    const auto events = logs->events_with("local_speed_check");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("report"), rendering);
    // Comparing addresses proves that the cast hands back the same object and not a copy.
    EXPECT_EQ(as_speed_check(r), &r);
  }
}

// `Other` shares the base class but is not a report, so the cast must yield null instead of
// misreading its memory.
TEST(SpeedCheckReport, AnotherRecordTypeIsNoReport) {
  struct Other final : SpeedCheckRecord {
    std::string debug_rendering() const override { return "other"; }
  } other;
  EXPECT_EQ(as_speed_check(other), nullptr);
}

}  // namespace
}  // namespace dravo::pipeline_runner
