// The JSON form of DictationTrace and its sub-records: compact objects with keys in a
// fixed order; readers take keys in any order, skip keys they do not define and
// refuse duplicates, missing required keys, wrong types and unknown spellings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/pipeline_runner/reports/trace.h"

namespace dravo::json {
class Cursor;
}  // namespace dravo::json

namespace dravo::pipeline_runner::compact {
class Reader;
}  // namespace dravo::pipeline_runner::compact

namespace dravo::pipeline_runner {

// The compact JSON object of a trace. Fails only when a present audio level or quality
// measure is NaN or infinite, with the sentence naming the field.
Result<std::string, std::string> trace_to_json(const DictationTrace& trace);
// Reads a trace; the error is the reader's text ending in " at line L column C".
Result<DictationTrace, std::string> trace_from_json(std::string_view text);

// The refusal sentence for the first non-finite measurement of the trace, if any.
std::optional<std::string> non_finite_measurement(const DictationTrace& trace);

// Codec hooks of the JSON layer (writers assume non_finite_measurement() is none).
void encode_json(json::Writer& w, const DictationTrace& v);
json::Result<DictationTrace> decode_json(const json::Value& v, json::Tag<DictationTrace>);
// Reads a trace straight from the bytes (core/base/json_record.h): false when the text
// is not in the writer's form, which the tree reader then takes.
bool read_json(json::Cursor& c, DictationTrace& out);
// Reads a trace in the compact writer's form (reports/compact_json.h): false for any
// other form, which the general reader then takes from a fresh trace.
bool read_compact(compact::Reader& r, DictationTrace& out);
// The machine facts, also carried unchanged by the meeting trace.
void encode_json(json::Writer& w, const MachineInfo& v);
json::Result<MachineInfo> decode_json(const json::Value& v, json::Tag<MachineInfo>);

}  // namespace dravo::pipeline_runner

// The placement is the recognition area's type; its hooks sit in its namespace so the
// codec finds them by argument-dependent lookup.
namespace dravo::asr {
void encode_json(json::Writer& w, const ModelPlacement& v);
json::Result<ModelPlacement> decode_json(const json::Value& v, json::Tag<ModelPlacement>);
}  // namespace dravo::asr
