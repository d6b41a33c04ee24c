// What one background speed check of the local clean-up model exports: one count under
// its verdict, profile and backend, a duration per timed call that finished, and the
// "local_speed_check" span. Content-free: words, the local model's id and timings.
#pragma once

#include <string>

#include "core/pipeline_runner/reports/machine_facts.h"
#include "core/pipeline_runner/speed_check_report.h"
#include "core/telemetry/otlp/otlp_data.h"

namespace dravo::telemetry::otlp {

// `build` is the sink's build text; `machine` this computer's facts.
void export_speed_check(const pipeline_runner::SpeedCheckReport& report, const std::string& build,
                        const pipeline_runner::MachineInfo& machine, MetricStore& metrics, Span& span);

}  // namespace dravo::telemetry::otlp
