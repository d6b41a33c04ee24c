// The telemetry record of a finished meeting, made from its report, and the one-line
// summary the meeting's detail view shows from the stored trace row. Pure functions.
#pragma once

#include <optional>
#include <string>

#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/report/outcomes.h"

namespace dravo::meeting {

// Keeps counts, minute-rounded durations, timings, resources, machine facts and
// outcomes; leaves out what identifies the meeting or its content.
MeetingTrace meeting_trace_from(const MeetingReport& report);

// None without a meeting trace.
std::optional<std::string> summary_line(const MeetingTraces& traces);

}  // namespace dravo::meeting
