// SpeedCheckReport: what one measured background speed check of the local clean-up
// model hands to the trace sinks (the log sink writes its debug rendering, the export
// sink reads its fields through `as_speed_check`). Content-free: ids, words and timings.
#pragma once

#include <string>

#include "core/llm/local_models.h"
#include "core/llm/local_runtime/backend.h"
#include "core/llm/speed_check.h"
#include "core/pipeline_runner/reports/trace_sink.h"

namespace dravo::pipeline_runner {

class SpeedCheckReport final : public SpeedCheckRecord {
 public:
  llm::LocalProfileTier profile = llm::LocalProfileTier::Base;
  llm::LocalCleanupSize size = llm::LocalCleanupSize::Small;
  std::string model;   // the local model's id
  std::string prompt;  // the prompt label the result is stored under
  llm::ComputeBackend backend = llm::ComputeBackend::Cpu;
  llm::SpeedTiming timing;
  llm::SpeedVerdict verdict = llm::SpeedVerdict::Stays;

  // SpeedCheckReport { profile: Base, size: Small, model: "m", prompt: "cleanup/v3",
  // backend: 1, timing: SpeedTiming { short_ms: Some(412), long_ms: None }, verdict: MoveUp }
  std::string debug_rendering() const override;
};

// The report behind a record, or none for any other record type.
const SpeedCheckReport* as_speed_check(const SpeedCheckRecord& record);

}  // namespace dravo::pipeline_runner
