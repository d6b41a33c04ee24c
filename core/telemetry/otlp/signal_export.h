// What a usage or calendar signal exports: one counter add of 1 under the common set
// ("os", "build", "source") and the signal's own words. No span.
#pragma once

#include <string>

#include "core/pipeline_runner/reports/signals.h"
#include "core/telemetry/otlp/otlp_data.h"

namespace dravo::telemetry::otlp {

void export_usage(const pipeline_runner::UsageSignal& signal, const std::string& build, MetricStore& metrics);
void export_calendar(const pipeline_runner::CalendarSignal& signal, const std::string& build, MetricStore& metrics);

}  // namespace dravo::telemetry::otlp
