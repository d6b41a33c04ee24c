// What one finished dictation exports: its metric updates, in a fixed order, and its
// "dictation_complete" span. Content-free: no text, no device name, no path, and a model
// on the user's own server is named "custom".
#pragma once

#include "core/pipeline_runner/reports/trace.h"
#include "core/telemetry/otlp/otlp_data.h"

namespace dravo::telemetry::otlp {

void export_dictation(const pipeline_runner::DictationTrace& trace, MetricStore& metrics, Span& span);

// A free text that leaves the machine: path segments redacted, then cut to 256 characters.
std::string exported_free_text(std::string_view text);

// One attribute, appended; a count as an integer attribute.
void put(Attributes& a, std::string key, AttrValue v);
void put_int(Attributes& a, std::string key, uint64_t v);

// The machine keys of a span ("dravo.machine.os", then, with `full`, os_version, chip,
// ram_gb and gpu; otherwise os_version only).
void put_machine(Attributes& attrs, const pipeline_runner::MachineInfo& machine, bool full);

// The model placement figures (load seconds, device and RAM MiB, offload ratio).
void put_placement(MetricStore& metrics, const pipeline_runner::ModelPlacement& placement, Labels labels);

}  // namespace dravo::telemetry::otlp
