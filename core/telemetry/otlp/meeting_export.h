// What a finished meeting and a notes pass over it export: their metric updates, in a
// fixed order, and the "meeting_complete" and "meeting_notes" spans. Content-free: no
// transcript, title, attendee, speaker name or time stamp inside the meeting; only
// whole-minute buckets, counts, costs, engine and model ids and enumerated facts.
#pragma once

#include <string>

#include "core/meeting/base/meeting_trace.h"
#include "core/pipeline_runner/reports/trace.h"
#include "core/telemetry/otlp/otlp_data.h"

namespace dravo::telemetry::otlp {

// `build` is the sink's build text.
void export_meeting(const meeting::MeetingTrace& trace, const std::string& build, MetricStore& metrics, Span& span);

// `machine` is this computer's facts (the span's machine keys).
void export_meeting_notes(const meeting::MeetingNotesReport& report, const std::string& build,
                          const pipeline_runner::MachineInfo& machine, MetricStore& metrics, Span& span);

// The route text of a notes pass: "single_pass", "actions_filtered", "summary_parts", ...
// ("none" when the pass ran no route).
std::string notes_route_text(const std::optional<meeting::NotesRoute>& route);

}  // namespace dravo::telemetry::otlp
