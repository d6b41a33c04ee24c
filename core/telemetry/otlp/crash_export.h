// What one crash found at a later start exports: one "dravo.crashes" count and the
// "crash_report" span. Only the texts the crash conversion kept leave the machine, and
// the crash's own build and os label it (a crash of an older build counts under that
// build).
#pragma once

#include "core/crash_report/trace.h"
#include "core/telemetry/otlp/otlp_data.h"

namespace dravo::telemetry::otlp {

void export_crash(const crash_report::RecordedCrash& crash, MetricStore& metrics, Span& span);

}  // namespace dravo::telemetry::otlp
